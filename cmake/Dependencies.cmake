# Every library comes from Debian's -dev packages; scripts/deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/LeanStart.cmake)
if(QUIVENLY_LEAN_START)
  # Header only: the same code without loading libfmt (and through it the
  # shared C++ runtime) at start.
  find_path(QUIVENLY_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1
    INTERFACE_INCLUDE_DIRECTORIES ${QUIVENLY_FMT_INCLUDE_DIR})
else()
  find_package(fmt CONFIG REQUIRED)
endif()
find_package(libssh CONFIG REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
quivenly_lean_libraries()
# The Secret Service client behind the keychain (core/src/platform/keychain.*).
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Argon2 key derivation of PuTTY's version 3 key files (core/src/ssh/ppk.*).
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)

# Asio ships no CMake or pkg-config file: standalone, header only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio decides between aligned_alloc and operator new from a libstdc++ macro
# that is only defined once some standard header came first, so two files
# could pair one's allocation with the other's release. Fixed here for all.
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_HAS_STD_ALIGNED_ALLOC=1)
target_link_libraries(asio_standalone INTERFACE Threads::Threads)

if(QUIVENLY_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
endif()
