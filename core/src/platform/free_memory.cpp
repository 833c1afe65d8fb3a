// Freed memory back to the system, through glibc's malloc_trim.
#include "platform/free_memory.hpp"

#include <malloc.h>

namespace qv::platform {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's own allocator serves every malloc, so glibc's heaps were
// never set up: malloc_trim would set them up lazily, and two threads ending
// their sessions at once race in that and crash. Nothing of ours is there
// to give back.
void release_free_memory() {}
#else
void release_free_memory() { (void)::malloc_trim(0); }
#endif

}  // namespace qv::platform
