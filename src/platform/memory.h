// Handing the memory of large, short-lived buffers back to the system.
#pragma once

#include <cstddef>

namespace velmar {

// Called once a reply of `bytes` has been sent and freed. A large one leaves
// its pages in the allocator's arena of the thread that built it, where they
// would stay resident; from 1 MiB on they are handed back to the system.
void release_reply_memory(std::size_t bytes);

}  // namespace velmar
