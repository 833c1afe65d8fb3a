// Handing memory the program has freed back to the system.
#pragma once

namespace qv::platform {

// Returns the free memory at the top of the heaps, and whole free pages
// inside them, to the system. Called when a session ends: what a device
// made us hold (a long queue, a flood of output) must not stay with the
// process after the session is gone.
void release_free_memory();

}  // namespace qv::platform
