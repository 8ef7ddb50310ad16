# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wconversion -Wno-sign-conversion)

if(KEST_SANITIZE STREQUAL "address")
  set(KEST_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(KEST_SANITIZE STREQUAL "thread")
  set(KEST_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT KEST_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KEST_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(KEST_SANITIZER_FLAGS)
  add_compile_options(${KEST_SANITIZER_FLAGS})
  add_link_options(${KEST_SANITIZER_FLAGS})
endif()
