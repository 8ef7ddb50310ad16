#include "platform/service_table.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace Kest::Platform {

namespace {

// The lock and the state word hold no secret, and programs of other users may have to query them
// when the runtime directory is a shared one.
constexpr unsigned kStateFileMode = 0644;

std::string ServiceDirectory() {
  if (auto dir = GetEnvironmentVariable("KEST_SERVICE_DIR"); dir && !dir->empty()) return *dir;
  return "/etc/kest/services";
}

struct RuntimeDirectory {
  std::string path;
  // The folder under /tmp, where any user may create the name first: used only while it is
  // private to this user, or someone else's lock there could make a stopped service look running.
  bool in_shared_tmp = false;
};

RuntimeDirectory FindRuntimeDirectory() {
  if (auto dir = GetEnvironmentVariable("KEST_RUNTIME_DIR"); dir && !dir->empty()) return {*dir};
  if (auto dir = GetEnvironmentVariable("XDG_RUNTIME_DIR"); dir && !dir->empty()) {
    return {*dir + "/kest"};
  }
  return {"/tmp/kest-" + std::to_string(::getuid()), true};
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A service name must be one plain file name.
std::optional<std::string> ServiceFileName(std::u16string_view name) {
  if (name == u"." || name == u".." || name.find(u'/') != std::u16string_view::npos) {
    return std::nullopt;
  }
  return ToSystemName(name);
}

struct ServiceFile {
  std::string program;
  std::vector<std::string> arguments;
};

// The settings of a service file (see the header); nothing when the file is not of that form.
std::optional<ServiceFile> ParseServiceFile(std::string_view content) {
  if (content.find('\0') != std::string_view::npos) return std::nullopt;
  ServiceFile file;
  bool have_program = false;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "program") {
      // An absolute path only: the program is never looked up along PATH.
      if (have_program || value.empty() || value.front() != '/') return std::nullopt;
      file.program = value;
      have_program = true;
    } else if (key == "argument") {
      file.arguments.emplace_back(value);
    } else {
      return std::nullopt;
    }
  }
  if (!have_program) return std::nullopt;
  return file;
}

const char* StateWord(ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending: return "start-pending";
    case ServiceState::kRunning: return "running";
    case ServiceState::kStopPending: return "stop-pending";
    case ServiceState::kStopped: break;
  }
  return nullptr;
}

// A write lock over the whole lock file.
struct flock WholeFileLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

std::optional<ServiceState> QueryStateOf(const std::string& name) {
  const RuntimeDirectory runtime = FindRuntimeDirectory();
  if (runtime.in_shared_tmp && !IsPrivateFolder(runtime.path)) {
    // Missing: no service ran with it. Someone else's, or open to others: it proves nothing.
    if (Exists(runtime.path)) return std::nullopt;
    return ServiceState::kStopped;
  }
  const std::string& directory = runtime.path;
  UniqueFd lock_file(::open((directory + "/" + name + ".lock").c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!lock_file.valid()) {
    // No lock file: the service never ran (with this runtime directory).
    if (errno == ENOENT || errno == ENOTDIR) return ServiceState::kStopped;
    return std::nullopt;
  }
  // Only a test: a lock that could be placed means that nobody holds a conflicting one.
  struct flock probe = WholeFileLock(F_RDLCK);
  if (::fcntl(lock_file.get(), F_OFD_GETLK, &probe) != 0) return std::nullopt;
  if (probe.l_type == F_UNLCK) return ServiceState::kStopped;
  std::optional<std::string> word = ReadRegularFile(directory + "/" + name + ".state");
  if (word) {
    while (!word->empty() && (word->back() == '\n' || word->back() == '\r')) word->pop_back();
    if (*word == "running") return ServiceState::kRunning;
    if (*word == "stop-pending") return ServiceState::kStopPending;
  }
  return ServiceState::kStartPending;
}

// The descriptor moved to a number above the standard streams (closing the old one), so that the
// program's /dev/null streams cannot replace it: a process that closed its standard streams gets
// their numbers back from pipe2. Invalid when no descriptor can be had.
UniqueFd AboveStandardStreams(UniqueFd fd) {
  if (!fd.valid() || fd.get() > 2) return fd;
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// Sets every descriptor from 3 on to close when the program is executed. Runs between fork and
// exec, so only async-signal-safe calls.
void CloseOnExecFromThree() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < 4096; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// The detached grandchild, between fork and exec: async-signal-safe calls only. Reports the
// error of a failed exec through report_fd; a successful exec closes report_fd (close-on-exec).
[[noreturn]] void ExecuteDetached(const char* program, char* const* argv, int report_fd) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
  }
  int error = 0;
  if (::chdir("/") != 0) error = errno;
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) error = errno;
  if (error == 0) {
    for (int standard = 0; standard < 3; ++standard) {
      if (::dup2(null_fd, standard) < 0) error = errno;
    }
    if (null_fd > 2) ::close(null_fd);
  }
  if (error == 0) {
    CloseOnExecFromThree();
    ::execve(program, argv, environ);
    error = errno;
  }
  [[maybe_unused]] ssize_t ignored = ::write(report_fd, &error, sizeof(error));
  ::_exit(127);
}

}  // namespace

// ---- Service ----------------------------------------------------------------------------------

Service::Service(std::string name, std::string program, std::vector<std::string> arguments)
    : name_(std::move(name)), program_(std::move(program)), arguments_(std::move(arguments)) {}

std::optional<ServiceState> Service::QueryState() const {
  try {
    return QueryStateOf(name_);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool Service::Start() const {
  try {
    if (QueryState() != ServiceState::kStopped) return false;

    // Everything exec needs is made before fork: the child may not allocate.
    std::vector<std::string> strings;
    strings.reserve(arguments_.size() + 1);
    strings.push_back(program_);
    strings.insert(strings.end(), arguments_.begin(), arguments_.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    UniqueFd report_read = AboveStandardStreams(UniqueFd(report[0]));
    UniqueFd report_write = AboveStandardStreams(UniqueFd(report[1]));
    if (!report_read.valid() || !report_write.valid()) return false;

    // Two forks: the intermediate child starts a new session and exits at once, so the program
    // belongs to no process of ours (no zombie, no terminal, no process group to share).
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      ::close(report_read.get());
      int error = 0;
      if (::setsid() < 0) error = errno;
      if (error == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) ExecuteDetached(program_.c_str(), argv.data(), report_write.get());
        if (grandchild > 0) ::_exit(0);
        error = errno;
      }
      [[maybe_unused]] ssize_t ignored = ::write(report_write.get(), &error, sizeof(error));
      ::_exit(127);
    }
    report_write.Reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // End of stream without a word: the program was executed.
    int error = 0;
    ssize_t got;
    do {
      got = ::read(report_read.get(), &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    return got == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// ---- ServiceManager ---------------------------------------------------------------------------

ServiceManager::ServiceManager(std::string directory) : directory_(std::move(directory)) {}

std::optional<ServiceManager> ServiceManager::Open() {
  std::string directory = ServiceDirectory();
  if (!IsFolder(directory) || ::access(directory.c_str(), R_OK | X_OK) != 0) return std::nullopt;
  return ServiceManager(std::move(directory));
}

std::optional<Service> ServiceManager::OpenService(std::u16string_view name) const {
  try {
    std::optional<std::string> file_name = ServiceFileName(name);
    if (!file_name) return std::nullopt;
    std::optional<std::string> content = ReadRegularFile(directory_ + "/" + *file_name + ".service");
    if (!content) return std::nullopt;
    std::optional<ServiceFile> file = ParseServiceFile(*content);
    if (!file) return std::nullopt;
    return Service(std::move(*file_name), std::move(file->program), std::move(file->arguments));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// ---- ServiceStatePublisher --------------------------------------------------------------------

struct ServiceStatePublisher::Impl {
  std::string directory;
  std::string name;
  UniqueFd lock_file;  // holds the lock while open
};

ServiceStatePublisher::ServiceStatePublisher(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

ServiceStatePublisher::~ServiceStatePublisher() = default;

std::unique_ptr<ServiceStatePublisher> ServiceStatePublisher::Claim(
    std::u16string_view service_name, ServiceState initial) {
  try {
    std::optional<std::string> name = ServiceFileName(service_name);
    if (!name || StateWord(initial) == nullptr) return nullptr;
    auto impl = std::make_unique<Impl>();
    RuntimeDirectory runtime = FindRuntimeDirectory();
    impl->directory = std::move(runtime.path);
    impl->name = std::move(*name);
    if (!(runtime.in_shared_tmp ? MakePrivateFolder(impl->directory) : MakeFolders(impl->directory))) {
      return nullptr;
    }
    impl->lock_file.Reset(::open((impl->directory + "/" + impl->name + ".lock").c_str(),
                                 O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, kStateFileMode));
    if (!impl->lock_file.valid()) return nullptr;
    struct flock lock = WholeFileLock(F_WRLCK);
    if (::fcntl(impl->lock_file.get(), F_OFD_SETLK, &lock) != 0) return nullptr;
    std::unique_ptr<ServiceStatePublisher> publisher(new ServiceStatePublisher(std::move(impl)));
    if (!publisher->Publish(initial)) return nullptr;
    return publisher;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool ServiceStatePublisher::Publish(ServiceState state) {
  const char* word = StateWord(state);
  if (word == nullptr) return false;
  try {
    return ReplaceFileAtomically(impl_->directory, impl_->name + ".state",
                                 std::string(word) + "\n", kStateFileMode);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace Kest::Platform
