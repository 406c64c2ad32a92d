// A reply cut into content-defined chunks, each named by a digest of its
// bytes, so that a page which holds the chunks of an earlier reply is sent
// only the chunks it does not hold. Boundaries depend on the bytes near them
// alone: a change to one record changes the chunk (or two) around it, and an
// insertion does not move the boundaries after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// The sizes of a cut: no chunk is shorter than `min` (except the last) nor
// longer than `max`; boundaries fall about every `average` bytes (a power of
// two) in between.
struct ChunkSizes {
  std::size_t min = 2 * 1024;
  std::size_t average = 8 * 1024;
  std::size_t max = 64 * 1024;
};

// The end of each chunk of `data`, in order (the last is data.size()); none
// for empty data.
std::vector<std::size_t> chunk_ends(std::string_view data, const ChunkSizes& sizes = {});

// A chunk's tag: the first bytes of its BLAKE2b digest, raw.
constexpr std::size_t kChunkTagBytes = 16;
std::string chunk_tag(std::string_view chunk);

// The most tags a list of held chunks may name; a longer list names none.
constexpr std::size_t kMaxHeldChunks = 64 * 1024;

// The answer for a page that holds the chunks named in `held` (their tags,
// one after the other): every chunk of `reply` in order, as its tag, a
// 32-bit little-endian length and that many bytes, the length 0 and no bytes
// for a chunk the page holds. A `held` that is not a whole number of tags or
// names more than kMaxHeldChunks counts as holding nothing.
std::string chunked_answer(std::string_view reply, std::string_view held, const ChunkSizes& sizes = {});

}  // namespace velmar
