// Freed memory back to the system, through glibc's malloc_trim.
#include "platform/free_memory.hpp"

#include <malloc.h>

namespace qv::platform {

void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace qv::platform
