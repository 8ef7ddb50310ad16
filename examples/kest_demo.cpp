// The demonstration of Kest.Communication: two programs, each a client of the message service,
// use the library as any caller would, through its C interface alone, and print what happens as
// one transcript.
//
//   kest_demo SERVICE_PROGRAM
//
// SERVICE_PROGRAM is the message service to register as "KestComService" (the test tree's
// service program, kest_test_service_main). The program starts a second copy of itself in the
// catalogue role; everything it needs lives in a temporary folder that it removes at the end.
// The exit status is 0 only when every step of the story happened.

#include <cstdio>
#include <cstring>

#include "demo_roles.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], KestDemo::kResponderRole) == 0) {
    return KestDemo::RunCatalogue();
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SERVICE_PROGRAM\n", argv[0]);
    return 2;
  }
  return KestDemo::RunDesigner(argv[1]);
}
