#ifndef KEST_PLATFORM_SERVICE_TABLE_H_
#define KEST_PLATFORM_SERVICE_TABLE_H_

// The service table of this machine, in place of a service control manager.
//
// A service NAME is the file NAME.service in the service directory ($KEST_SERVICE_DIR when set and
// not empty, else /etc/kest/services). The file is UTF-8, one setting a line; blank lines and
// lines starting with # are ignored:
//   program=/absolute/path/of/the/program
//   argument=first argument, taken verbatim to the end of the line
//   argument=second argument
// `program` exactly once; `argument` any number of times, in order. Any other line makes the
// file invalid. No shell is involved: the program is executed directly with these arguments.
//
// The state of a service is what its running program publishes in the runtime directory
// ($KEST_RUNTIME_DIR when set and not empty, else $XDG_RUNTIME_DIR/kest, else /tmp/kest-UID, which
// is created with mode 0700 and trusted only while it is this user's and closed to all others):
// NAME.lock, on which the program holds a write lock for as long as it runs (an open file
// description lock, fcntl F_OFD_SETLK, over the whole file; a query only tests it, so it never
// disturbs a program that is just taking it), and NAME.state beside it, one word: start-pending,
// running or stop-pending. A lock that nobody holds means stopped, whatever the state file says,
// so a program that dies is seen stopped at once. A held lock with no readable word reads as
// start pending.
//
// Nothing here logs; every failure is reported by the result.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kest::Platform {

// The states of a service, numbered as a service control manager numbers them.
enum class ServiceState {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

// One service of the table, opened by ServiceManager::OpenService. Closing is destruction.
class Service {
 public:
  Service(Service&&) noexcept = default;
  Service& operator=(Service&&) noexcept = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() = default;

  // The present state; nothing when it cannot be determined (the runtime directory cannot be
  // found or is an untrusted folder under /tmp, or the lock file cannot be examined).
  std::optional<ServiceState> QueryState() const;

  // Starts the service: runs its program detached (a session of its own, working directory /,
  // standard streams on /dev/null, no descriptor of this process inherited, the environment of
  // this process), without a shell. True once the program has been executed; it then publishes
  // its own state. False when the service is not stopped, or the program cannot be executed (it
  // does not exist, is not executable, or no process can be made).
  bool Start() const;

  const std::string& name() const noexcept { return name_; }

 private:
  friend class ServiceManager;
  Service(std::string name, std::string program, std::vector<std::string> arguments);
  std::string name_;  // UTF-8
  std::string program_;
  std::vector<std::string> arguments_;
};

// The service table: opened once, then services are opened from it. Closing is destruction.
class ServiceManager {
 public:
  // Opens the service directory. Nothing when it does not exist or is not a readable directory.
  static std::optional<ServiceManager> Open();

  ServiceManager(ServiceManager&&) noexcept = default;
  ServiceManager& operator=(ServiceManager&&) noexcept = default;
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;
  ~ServiceManager() = default;

  // Opens the service `name` (e.g. "KestComService"). Nothing for an empty name or one holding
  // "/" or U+0000, "." or "..", when NAME.service is missing or unreadable, or when it is
  // invalid (see above). The program need not exist yet; Start finds out.
  std::optional<Service> OpenService(std::u16string_view name) const;

 private:
  explicit ServiceManager(std::string directory);
  std::string directory_;
};

// The side of the service program: publishes the state of the service it runs as.
class ServiceStatePublisher {
 public:
  // Creates the runtime directory if need be (mode 0700), takes the lock of `service_name`
  // without waiting and publishes `initial`. Null when another instance holds the lock, the name
  // is bad (as for OpenService), the folder under /tmp is not trusted, or a file cannot be made.
  static std::unique_ptr<ServiceStatePublisher> Claim(std::u16string_view service_name,
                                                      ServiceState initial);

  ServiceStatePublisher(const ServiceStatePublisher&) = delete;
  ServiceStatePublisher& operator=(const ServiceStatePublisher&) = delete;

  // Releases the lock: from then on the service reads as stopped.
  ~ServiceStatePublisher();

  // Publishes a new state (replacing the word atomically). kStopped is refused (false): a service
  // is stopped by releasing its publisher. False also when the word cannot be written.
  bool Publish(ServiceState state);

 private:
  struct Impl;
  explicit ServiceStatePublisher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_SERVICE_TABLE_H_
