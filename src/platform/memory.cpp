/*
 * Hands freed heap pages back to the system after replies of 1 MiB or more.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace velmar {

namespace {
constexpr std::size_t kLargeReply = 1 << 20;
}  // namespace

void release_reply_memory(std::size_t bytes) {
  if (bytes >= kLargeReply) malloc_trim(0);
}

}  // namespace velmar
