# Start-up cost of the quivenly executable. A short command (--version, a
# connect, a headless start) spends most of its time in the dynamic loader:
# every shared library is mapped, relocated and initialised before main.
# With this on, the C++ runtime, fmt and RE2 are linked into the executable
# instead, which leaves libc and libm as the only libraries loaded at start
# (libcrypto, libssh and the rest are opened on first use, see
# core/src/platform/lazy_libs.*).
#
# Off for the sanitizer builds: their runtimes replace operator new and need
# the shared C++ runtime. Turn it off too if the executable ever links a C++
# shared library directly (that library would bring a second copy of the C++
# runtime into the process).
option(QUIVENLY_LEAN_START "Link the C++ runtime, fmt and RE2 into the executable" ON)

# Called from Dependencies.cmake once fmt and RE2 are found: fmt becomes
# header only and RE2 its static archive, for every target that links them.
macro(quivenly_lean_libraries)
  if(QUIVENLY_LEAN_START)
    find_library(QUIVENLY_RE2_ARCHIVE libre2.a HINTS ${RE2_LIBRARY_DIRS} REQUIRED)
    set_target_properties(PkgConfig::RE2 PROPERTIES
      INTERFACE_LINK_LIBRARIES "${QUIVENLY_RE2_ARCHIVE};Threads::Threads"
      INTERFACE_LINK_OPTIONS "")
  endif()
endmacro()

# Called from the top level once the executable's target exists.
function(quivenly_lean_executable target)
  if(QUIVENLY_LEAN_START)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
