#ifndef KEST_EXAMPLES_MACHINE_FILES_H_
#define KEST_EXAMPLES_MACHINE_FILES_H_

// The three files that set up a machine for the library, written in the forms it reads (the
// README's "Configuring a machine" describes them): the key material, the timer values of the
// file-backed registry, and the service table's entry for "KestComService". Each writer makes a
// new file and never replaces one: an existing file is reported and left as it is, so that a
// machine's keys, and with them the entity files saved under them, are never lost by mistake.

#include <filesystem>
#include <string>
#include <vector>

namespace KestDemo {

enum class Written { kNew, kKept, kFailed };

struct Timers {
  unsigned ioTimeout, connectTimer, aliveTimer, aliveTimeout;
};

// Fresh key material: a server key pair from the library's own key generator (RSA-1024,
// exponent 17), a random internal client identity, entity-file key and initialisation vector. The
// file is readable by its owner alone; missing parent folders are made.
Written WriteKeyMaterial(const std::filesystem::path& file);

// The per-user timer values below the registry root, in TimersFile(registryRoot).
Written WriteTimers(const std::filesystem::path& registryRoot, const Timers& timers);
std::filesystem::path TimersFile(const std::filesystem::path& registryRoot);

// The entry KestComService.service in the service table's folder: the program (an absolute path)
// and its arguments, one a line.
Written WriteServiceEntry(const std::filesystem::path& serviceFolder, const std::filesystem::path& program,
                          const std::vector<std::string>& arguments);

// `bytes` random bytes as upper-case hex digits.
std::string RandomHex(std::size_t bytes);

}  // namespace KestDemo

#endif  // KEST_EXAMPLES_MACHINE_FILES_H_
