// The shared library is assembled from the module archives (see CMakeLists.txt); this unit only
// gives the target a source of its own and checks that the public header compiles on its own.
#include "kest/communication.h"
