#ifndef KEST_EXAMPLES_DEMO_ROLES_H_
#define KEST_EXAMPLES_DEMO_ROLES_H_

// The two programs of the demonstration, each a client of the message service: "Designer" with a
// communicator of its own, "Catalogue" through a framework that holds one. Designer makes the
// private world, starts Catalogue as a second process and drives the story; Catalogue answers
// through its callbacks. Both return the exit status.

#include <filesystem>

namespace KestDemo {

inline constexpr char kResponderRole[] = "--catalogue";
// What both present to the service as their secure customer key.
inline constexpr char16_t kCustomerKey[] = u"DEMO-CUSTOMER-0001";

int RunDesigner(const std::filesystem::path& serviceProgram);
int RunCatalogue();

}  // namespace KestDemo

#endif  // KEST_EXAMPLES_DEMO_ROLES_H_
