#include "platform/service_table.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform_fixtures.h"
#include "platform/unique_fd.h"

namespace Kest::Platform {
namespace {

using Testing::ReadTextFile;
using Testing::ScopedEnvironment;
using Testing::TempFolder;
using Testing::WaitUntil;
using Testing::WriteTextFile;

class ServiceTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(services_);
  }

  void TearDown() override {
    // A test that failed half-way must not leave its service running.
    if (std::optional<pid_t> pid = ProgramPid()) ::kill(*pid, SIGKILL);
  }

  void Register(const std::string& name, const std::string& content) {
    WriteTextFile(services_ + "/" + name + ".service", content);
  }

  // The test program as service "Svc"; its pid file holds a blank and a quote, which would not
  // survive a shell. It ends with this process, should the test crash.
  void RegisterTestProgram() {
    Register("Svc", std::string("# the test service\nprogram=") + KEST_TEST_SERVICE_PROGRAM +
                        "\nargument=Svc\nargument=" + pid_file_ + "\nargument=" +
                        std::to_string(::getpid()) + "\n");
  }

  std::optional<pid_t> ProgramPid() const { return Testing::ReadProcessIdFile(pid_file_); }

  std::optional<Service> OpenSvc() const {
    std::optional<ServiceManager> manager = ServiceManager::Open();
    if (!manager) return std::nullopt;
    return manager->OpenService(u"Svc");
  }

  TempFolder folder_;
  std::string services_ = folder_ / "services";
  std::string pid_file_ = folder_ / "pid \"file\"";
  ScopedEnvironment service_dir_{"KEST_SERVICE_DIR", services_};
  ScopedEnvironment runtime_dir_{"KEST_RUNTIME_DIR", folder_ / "run"};
};

TEST_F(ServiceTableTest, StatesFollowTheProgramThroughStartAndStop) {
  RegisterTestProgram();
  std::optional<Service> service = OpenSvc();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->QueryState(), ServiceState::kStopped);

  ASSERT_TRUE(service->Start());
  ASSERT_TRUE(WaitUntil([&] { return ProgramPid().has_value(); }));
  const pid_t pid = *ProgramPid();
  EXPECT_EQ(service->QueryState(), ServiceState::kStartPending);
  EXPECT_FALSE(service->Start());  // not stopped: refused, and no second program

  ::kill(pid, SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return service->QueryState() == ServiceState::kRunning; }));
  EXPECT_FALSE(service->Start());
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return service->QueryState() == ServiceState::kStopPending; }));
  ::kill(pid, SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return service->QueryState() == ServiceState::kStopped; }));
  std::filesystem::remove(pid_file_);

  // Stopped again, it starts again.
  ASSERT_TRUE(service->Start());
  ASSERT_TRUE(WaitUntil([&] { return ProgramPid().has_value(); }));
  EXPECT_EQ(service->QueryState(), ServiceState::kStartPending);
}

TEST_F(ServiceTableTest, TheProgramRunsDetachedAndAProgramThatDiesReadsAsStopped) {
  RegisterTestProgram();
  std::optional<Service> service = OpenSvc();
  ASSERT_TRUE(service);
  // What this process holds must not reach the program: a descriptor that would be inherited by
  // any plain exec, and a signal this process ignores.
  const std::string marker = folder_ / "inherited marker";
  const int leaked = ::open(marker.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(leaked, 0);
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &old_action), 0);
  const bool started = service->Start();
  ::sigaction(SIGINT, &old_action, nullptr);
  ::close(leaked);
  ASSERT_TRUE(started);
  ASSERT_TRUE(WaitUntil([&] { return ProgramPid().has_value(); }));
  const pid_t pid = *ProgramPid();
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    std::error_code ignored;
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored), marker) << entry.path();
  }
  std::istringstream status(ReadTextFile(proc + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) != 0) continue;
    const unsigned long long ignored_signals = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored_signals & (1ULL << (SIGINT - 1)), 0U);
  }

  // /proc/PID/stat: "pid (comm) state ppid pgrp session ..."
  std::string stat = ReadTextFile(proc + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  pid_t parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  EXPECT_NE(parent, ::getpid());
  EXPECT_NE(session, ::getsid(0));  // a session of its own, not ours
  EXPECT_NE(session, pid);          // and not its leader, so it never gets a terminal
  // Its standard input is /dev/null, not ours.
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/0"), "/dev/null");

  ::kill(pid, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return service->QueryState() == ServiceState::kStopped; }));
}

TEST_F(ServiceTableTest, TheManagerNeedsItsDirectory) {
  ScopedEnvironment missing("KEST_SERVICE_DIR", folder_ / "missing");
  EXPECT_FALSE(ServiceManager::Open());
  WriteTextFile(folder_ / "file", "");
  ScopedEnvironment file("KEST_SERVICE_DIR", folder_ / "file");
  EXPECT_FALSE(ServiceManager::Open());
}

TEST_F(ServiceTableTest, ServicesThatCannotBeOpened) {
  std::optional<ServiceManager> manager = ServiceManager::Open();
  ASSERT_TRUE(manager);
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string content;
  } files[] = {
      {"no program", "argument=x\n"},
      {"relative program", "program=bin/true\n"},
      {"empty program", "program=\n"},
      {"two programs", "program=/bin/true\nprogram=/bin/false\n"},
      {"unknown setting", "program=/bin/true\nuser=root\n"},
      {"line without equals", "program=/bin/true\n/bin/false\n"},
      {"U+0000 inside", "program=/bin/true\nargument=a\0b\n"s},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    Register("Bad", file.content);
    EXPECT_FALSE(manager->OpenService(u"Bad"));
  }
  std::filesystem::create_directory(services_ + "/Folder.service");
  for (std::u16string name : {std::u16string(u"Missing"), std::u16string(u""), std::u16string(u"../services/Svc"),
                              std::u16string(u"."), std::u16string(u".."), std::u16string(u"Folder"),
                              std::u16string(u"S\0vc", 4)}) {
    EXPECT_FALSE(manager->OpenService(name));
  }
  Register("Good", "\n# comment\r\nprogram=/bin/true\r\nargument=\n");
  EXPECT_TRUE(manager->OpenService(u"Good"));
}

TEST_F(ServiceTableTest, StartFailsWhenTheProgramCannotBeExecuted) {
  WriteTextFile(folder_ / "not-executable", "#!/bin/sh\n");
  ::chmod((folder_ / "not-executable").c_str(), 0644);
  std::optional<ServiceManager> manager = ServiceManager::Open();
  ASSERT_TRUE(manager);
  for (const std::string& program : {folder_ / "missing", folder_ / "not-executable", folder_.path().string()}) {
    SCOPED_TRACE(program);
    Register("Broken", "program=" + program + "\n");
    std::optional<Service> service = manager->OpenService(u"Broken");
    ASSERT_TRUE(service);  // opening finds nothing wrong; starting does
    EXPECT_FALSE(service->Start());
    EXPECT_EQ(service->QueryState(), ServiceState::kStopped);
  }
}

TEST_F(ServiceTableTest, StartReportsAFailedExecAlsoFromAProcessWithoutStandardStreams) {
  // A daemon may have closed its standard streams; the descriptors that Start makes then take
  // their numbers, and the program's own /dev/null streams must not cover them.
  Register("Broken", "program=" + (folder_ / "missing") + "\n");
  std::optional<ServiceManager> manager = ServiceManager::Open();
  ASSERT_TRUE(manager);
  std::optional<Service> service = manager->OpenService(u"Broken");
  ASSERT_TRUE(service);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int standard = 0; standard < 3; ++standard) ::close(standard);
    ::_exit(service->Start() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a program that does not exist was reported started";
}

TEST_F(ServiceTableTest, OnePublisherAtATimeAndReleasingMeansStopped) {
  RegisterTestProgram();
  std::optional<Service> service = OpenSvc();
  ASSERT_TRUE(service);
  {
    auto publisher = ServiceStatePublisher::Claim(u"Svc", ServiceState::kRunning);
    ASSERT_NE(publisher, nullptr);
    EXPECT_EQ(service->QueryState(), ServiceState::kRunning);
    EXPECT_EQ(ServiceStatePublisher::Claim(u"Svc", ServiceState::kStartPending), nullptr);
    EXPECT_FALSE(publisher->Publish(ServiceState::kStopped));
    EXPECT_TRUE(publisher->Publish(ServiceState::kStopPending));
    EXPECT_EQ(service->QueryState(), ServiceState::kStopPending);
    // The lock alone decides: a missing word under a held lock reads as start pending.
    std::filesystem::remove(folder_ / "run/Svc.state");
    EXPECT_EQ(service->QueryState(), ServiceState::kStartPending);
  }
  EXPECT_EQ(service->QueryState(), ServiceState::kStopped);
  EXPECT_EQ(ServiceStatePublisher::Claim(u"Svc", ServiceState::kStopped), nullptr);
  EXPECT_EQ(ServiceStatePublisher::Claim(u"a/b", ServiceState::kRunning), nullptr);
}

// The fallback runtime folder is /tmp/kest-UID, in a folder where every user may create names.
// These cases run in a child process with a /tmp of its own (a private mount namespace: as root,
// or else inside a user namespace of its own where that is allowed), so that the folder can be
// made foreign or open without touching the machine's. The child writes what went wrong to its
// standard error and exits 1; 77 means it could not isolate /tmp.
class FallbackRuntimeFolderTest : public ::testing::Test {
 protected:
  // Makes this process root of a user namespace of its own, mapped onto its user, so that it may
  // mount; another user's files cannot be made there.
  static bool EnterUserNamespace() {
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    WriteTextFile("/proc/self/setgroups", "deny");
    WriteTextFile("/proc/self/uid_map", "0 " + uid + " 1");
    WriteTextFile("/proc/self/gid_map", "0 " + gid + " 1");
    return ::geteuid() == 0;
  }

  template <typename Body>
  static void RunWithOwnTmp(Body body) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if ((::unshare(CLONE_NEWNS) != 0 && !EnterUserNamespace()) ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("kest-test", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        ::_exit(77);
      }
      ::unsetenv("KEST_RUNTIME_DIR");
      ::unsetenv("XDG_RUNTIME_DIR");
      const std::string failure = body();
      if (!failure.empty()) ::write(2, failure.data(), failure.size());
      ::_exit(failure.empty() ? 0 : 1);  // no exit handlers: the parent's state is not ours
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private /tmp: neither root nor user namespaces";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
};

TEST_F(FallbackRuntimeFolderTest, IsCreatedPrivateAndTrustedOnlyWhileItIsPrivate) {
  RunWithOwnTmp([]() -> std::string {
    const std::string folder = "/tmp/kest-" + std::to_string(::getuid());
    ::mkdir("/tmp/services", 0700);
    WriteTextFile("/tmp/services/Svc.service", "program=/bin/true\n");
    ::setenv("KEST_SERVICE_DIR", "/tmp/services", 1);
    std::optional<ServiceManager> manager = ServiceManager::Open();
    std::optional<Service> service = manager ? manager->OpenService(u"Svc") : std::nullopt;
    if (!service) return "the service does not open\n";

    // Missing: created 0700 whatever the umask lets through, and then used.
    ::umask(0);
    if (service->QueryState() != ServiceState::kStopped) return "missing folder: not stopped\n";
    {
      auto publisher = ServiceStatePublisher::Claim(u"Svc", ServiceState::kRunning);
      struct stat info {};
      if (publisher == nullptr) return "missing folder: no claim\n";
      if (::lstat(folder.c_str(), &info) != 0 || (info.st_mode & 07777) != 0700 || info.st_uid != ::geteuid()) {
        return "missing folder: not created private\n";
      }
      if (service->QueryState() != ServiceState::kRunning) return "own folder: not running\n";
    }
    if (service->QueryState() != ServiceState::kStopped) return "own folder: not stopped\n";

    // Made first by someone else, or left open: its held lock would make the service look
    // running, so its state cannot be told and it is not claimed.
    // A spoiling step that cannot be made here (another user's folder inside a user namespace)
    // leaves its case out.
    struct Case {
      const char* what;
      bool (*spoil)(const std::string& folder);
    };
    const Case cases[] = {
        {"another user's", [](const std::string& f) { return ::chown(f.c_str(), 65534, 65534) == 0; }},
        {"open to the group", [](const std::string& f) { return ::chmod(f.c_str(), 0770) == 0; }},
        {"open to all", [](const std::string& f) { return ::chmod(f.c_str(), 0777) == 0; }},
        {"readable by others", [](const std::string& f) { return ::chmod(f.c_str(), 0704) == 0; }},
        {"a link to a private folder", [](const std::string& f) {
           return ::rename(f.c_str(), "/tmp/elsewhere") == 0 && ::symlink("/tmp/elsewhere", f.c_str()) == 0;
         }},
    };
    for (const Case& c : cases) {
      std::filesystem::remove_all(folder);
      std::filesystem::remove_all("/tmp/elsewhere");
      ::mkdir(folder.c_str(), 0700);
      // A lock held by someone else in the folder.
      UniqueFd lock(::open((folder + "/Svc.lock").c_str(), O_RDWR | O_CREAT, 0644));
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (::fcntl(lock.get(), F_OFD_SETLK, &whole) != 0) return std::string(c.what) + ": no lock\n";
      if (!c.spoil(folder)) continue;
      if (service->QueryState().has_value()) return std::string(c.what) + ": a state was read\n";
      if (ServiceStatePublisher::Claim(u"Svc", ServiceState::kRunning) != nullptr) {
        return std::string(c.what) + ": claimed\n";
      }
    }
    return "";
  });
}

}  // namespace
}  // namespace Kest::Platform
