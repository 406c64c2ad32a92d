#include "platform/reply_chunks.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <unordered_set>

#include "platform/crypto.h"

namespace velmar {

namespace {

// One fixed pseudo-random 64-bit value per byte value (splitmix64), so that
// the native side cuts the same bytes the same way on every run.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x5eed'c0de'f00d'cafeULL;
  for (auto& value : gear) {
    state += 0x9e37'79b9'7f4a'7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
    value = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> kGear = make_gear();

// A mask of the `bits` highest bits: in a gear hash those depend on the last
// 64 bytes only, the lowest ones on the last few.
constexpr std::uint64_t high_bits(unsigned bits) { return bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits); }

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

// A gear hash over the bytes after the minimum size; a boundary where its
// masked bits are all zero. Before the average size the mask has one bit
// more than the average calls for, after it one bit less, which keeps the
// sizes close to the average.
std::vector<std::size_t> chunk_ends(std::string_view data, const ChunkSizes& sizes) {
  std::vector<std::size_t> ends;
  const auto bits = static_cast<unsigned>(std::countr_zero(std::bit_ceil(std::max<std::size_t>(sizes.average, 4))));
  const std::uint64_t strict = high_bits(bits + 1);
  const std::uint64_t loose = high_bits(bits - 1);
  const std::size_t max = std::max<std::size_t>(sizes.max, 1);
  const std::size_t min = std::min(sizes.min, max);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t limit = std::min(data.size() - start, max);
    std::size_t length = limit;
    if (limit > min) {
      const std::size_t normal = std::min(std::max(sizes.average, min), limit);
      std::uint64_t hash = 0;
      std::size_t at = min;
      for (; at < normal; at++) {
        hash = (hash << 1) + kGear[bytes[start + at]];
        if ((hash & strict) == 0) break;
      }
      if (at == normal) {
        for (; at < limit; at++) {
          hash = (hash << 1) + kGear[bytes[start + at]];
          if ((hash & loose) == 0) break;
        }
      }
      length = at < limit ? at + 1 : limit;
    }
    start += length;
    ends.push_back(start);
  }
  return ends;
}

std::string chunk_tag(std::string_view chunk) {
  crypto_init();
  std::string tag(kChunkTagBytes, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(tag.data()), tag.size(),
                     reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size(), nullptr, 0);
  return tag;
}

std::string chunked_answer(std::string_view reply, std::string_view held, const ChunkSizes& sizes) {
  std::unordered_set<std::string_view> holds;
  if (held.size() % kChunkTagBytes == 0 && held.size() / kChunkTagBytes <= kMaxHeldChunks) {
    holds.reserve(held.size() / kChunkTagBytes);
    for (std::size_t at = 0; at < held.size(); at += kChunkTagBytes) holds.insert(held.substr(at, kChunkTagBytes));
  }
  std::vector<std::size_t> ends = chunk_ends(reply, sizes);
  std::string answer;
  answer.reserve(ends.size() * (kChunkTagBytes + 4) + (holds.empty() ? reply.size() : 0));
  std::size_t start = 0;
  for (std::size_t end : ends) {
    std::string_view chunk = reply.substr(start, end - start);
    std::string tag = chunk_tag(chunk);
    answer += tag;
    if (holds.contains(tag)) {
      put_u32(answer, 0);
    } else {
      put_u32(answer, static_cast<std::uint32_t>(chunk.size()));
      answer += chunk;
    }
    start = end;
  }
  return answer;
}

}  // namespace velmar
