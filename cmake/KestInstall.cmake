# What `cmake --install` puts under the prefix: the public header, the shared library with its
# soname links, a CMake package (find_package(KestCommunication) gives the imported target
# KestCommunication::Kest.Communication) and a pkg-config file (kest-communication). Callers need
# nothing else: the library carries its own dependencies, and the header only the C standard's.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KEST_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/KestCommunication")

install(FILES "${PROJECT_SOURCE_DIR}/include/kest/communication.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/kest")
install(TARGETS Kest.Communication EXPORT KestCommunicationTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT KestCommunicationTargets NAMESPACE KestCommunication::
        DESTINATION "${KEST_PACKAGE_DIR}")

file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/KestCommunicationConfig.cmake"
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/KestCommunicationTargets.cmake\")\n")
# The soname carries the major version; a caller built against 3.x runs with any later 3.y.
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/KestCommunicationConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/KestCommunicationConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/KestCommunicationConfigVersion.cmake"
        DESTINATION "${KEST_PACKAGE_DIR}")

# The prefix is found from where the file lies, so that the tree works under any prefix given at
# install time (cmake --install --prefix), not only the configured one.
file(RELATIVE_PATH KEST_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" KEST_PC_UP "${KEST_PC_UP}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/kest-communication.pc.in"
               "${CMAKE_CURRENT_BINARY_DIR}/kest-communication.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kest-communication.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
