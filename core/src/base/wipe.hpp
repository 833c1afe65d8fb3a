// Overwrites a secret in place before its memory is freed or reused. The
// store cannot be optimised away (explicit_bzero), and wiping needs no
// crypto library: a Telnet or serial session never loads one for it.
#pragma once

#include <cstddef>
#include <cstring>

namespace qv {

inline void wipe_memory(void* p, std::size_t n) {
    if (n != 0) ::explicit_bzero(p, n);
}

}  // namespace qv
