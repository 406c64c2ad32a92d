/*
 * Checks how reply text is chunked. chunk_ends returns the end offsets of chunks cut from the
 * content within ChunkSizes bounds. chunked_answer frames each chunk as a tag and a length, and
 * sends bytes only for chunks whose tags the caller does not list as held. records builds
 * snapshot-like JSON, chunks_of splits it by the ends, difference compares two cuttings, and
 * read_answer parses an answer back so that a reply can be rebuilt from earlier chunks.
 */
#include "platform/reply_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace velmar {
namespace {

// A reply shaped like a snapshot: records of varied lengths and texts.
std::string records(int count, int first_id = 1) {
  // A fixed seed makes the same arguments give the same text, so an edited copy differs from the
  // original only by the edit.
  std::mt19937 random(7);
  std::string text = R"({"ok":{"leads":[)";
  for (int id = first_id; id < first_id + count; id++) {
    if (id > first_id) text += ',';
    // Notes of 0 to 119 random letters vary the record lengths.
    std::string notes(random() % 120, 'x');
    for (char& c : notes) c = static_cast<char>('a' + random() % 26);
    text += R"({"id":)" + std::to_string(id) + R"(,"name":"Lead )" + std::to_string(id) + R"(","notes":")" + notes +
            R"(","status":"New"})";
  }
  // Closes the leads array and both objects.
  return text + "]}}";
}

std::vector<std::string> chunks_of(const std::string& data, const ChunkSizes& sizes = {}) {
  std::vector<std::string> chunks;
  std::size_t start = 0;
  // Each end is exclusive and starts the next chunk, so the pieces concatenate back to data.
  for (std::size_t end : chunk_ends(data, sizes)) {
    chunks.push_back(data.substr(start, end - start));
    start = end;
  }
  return chunks;
}

// How `after` is cut beside `before`: the offsets (in `after`) of its chunks
// that are not among those of `before`, and whether the chunks common to
// both come in the same order.
struct Difference {
  std::vector<std::size_t> fresh;
  std::size_t dropped = 0;
  bool same_order = true;
};
Difference difference(const std::string& before, const std::string& after) {
  auto old = chunks_of(before);
  auto next = chunks_of(after);
  std::multiset<std::string> old_set(old.begin(), old.end()), next_set(next.begin(), next.end());
  Difference result;
  std::vector<std::string> kept_old, kept_next;
  std::size_t offset = 0;
  for (const auto& chunk : next) {
    // This checks presence in a multiset only: a chunk that occurs twice counts as kept if it
    // occurs at all on the other side.
    if (old_set.count(chunk))
      kept_next.push_back(chunk);
    else
      result.fresh.push_back(offset);
    offset += chunk.size();
  }
  for (const auto& chunk : old) {
    if (next_set.count(chunk))
      kept_old.push_back(chunk);
    else
      result.dropped++;
  }
  // Equal when the chunks found on both sides keep the same sequence.
  result.same_order = kept_old == kept_next;
  return result;
}

TEST(ReplyChunks, SizesHoldForEveryKindOfInput) {
  const ChunkSizes sizes;
  std::mt19937 random(1);
  // 300 KiB of pseudo-random bytes from seed 1.
  std::string noise(300 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* name;
    std::string data;
  };
  // records(40) is cut to min + 1 bytes, one byte past the minimum chunk size.
  for (const auto& [name, data] :
       std::vector<Case>{{"empty", ""},
                         {"one byte", "{"},
                         {"shorter than the minimum", std::string(100, 'a')},
                         {"one byte past the minimum", records(40).substr(0, sizes.min + 1)},
                         {"records", records(3000)},
                         {"random bytes", noise},
                         {"one byte repeated (no boundary ever found)", std::string(300 * 1024, 'a')}}) {
    SCOPED_TRACE(name);
    auto ends = chunk_ends(data, sizes);
    if (data.empty()) {
      EXPECT_TRUE(ends.empty());
      continue;
    }
    ASSERT_FALSE(ends.empty());
    // The last end is the input size, so no byte is left outside a chunk.
    EXPECT_EQ(ends.back(), data.size());
    std::size_t start = 0;
    for (std::size_t index = 0; index < ends.size(); index++) {
      std::size_t size = ends[index] - start;
      EXPECT_LE(size, sizes.max);
      // Every chunk is at most max, and only the last one may fall under min.
      if (index + 1 < ends.size()) {
        EXPECT_GE(size, sizes.min);
      }
      start = ends[index];
    }
  }
  // The boundaries come from the content: about the average size, not the
  // minimum or the maximum.
  for (const std::string& data : {records(3000), noise}) {
    // Bytes per chunk, which must lie between 0.6 and 1.6 times sizes.average.
    double average = static_cast<double>(data.size()) / static_cast<double>(chunk_ends(data, sizes).size());
    EXPECT_GT(average, sizes.average * 0.6);
    EXPECT_LT(average, sizes.average * 1.6);
  }
  // Repeated 'a' never yields a boundary, so every cut falls at max, and 307200 bytes give
  // ceil(307200 / max) chunks.
  EXPECT_EQ(chunk_ends(std::string(300 * 1024, 'a'), sizes).size(), (300 * 1024 + sizes.max - 1) / sizes.max);
}

TEST(ReplyChunks, AnEditChangesOnlyTheChunksAroundIt) {
  const std::string before = records(3000);
  // More than 30 chunks, so one or two fresh chunks are only a small share.
  ASSERT_GT(chunks_of(before).size(), 30u);
  const std::size_t middle = before.find(R"({"id":1500,)");
  const std::size_t record_end = before.find('}', middle) + 1;
  const std::string record = before.substr(middle, record_end - middle);
  struct Case {
    const char* name;
    std::string after;
  };
  std::string renamed = before;
  // Lead becomes Deal at the same length, so nothing after the record shifts.
  renamed.replace(middle, record.size(), std::string(record).replace(record.find("Lead"), 4, "Deal"));
  std::string longer = before;
  // Inserting Very before New makes the record 5 bytes longer.
  longer.replace(middle, record.size(), std::string(record).insert(record.find("New"), "Very "));
  // Takes a record with id 9000 from after the 16-byte opening {"ok":{"leads":[, up to 160 bytes;
  // inserting at offset 16 below puts it right after the [.
  const std::string inserted = records(1, 9000).substr(16, 160);
  for (const auto& [name, after] : std::vector<Case>{
           {"a record changed in place", renamed},
           {"a record grown in the middle", longer},
           {"a record inserted in the middle", std::string(before).insert(middle, record + ",")},
           {"a record removed from the middle", std::string(before).erase(middle, record.size() + 1)},
           {"a record inserted first", std::string(before).insert(16, inserted + ",")},
           {"a record added last", std::string(before).insert(before.size() - 3, "," + record)},
       }) {
    SCOPED_TRACE(name);
    ASSERT_NE(after, before);
    // Offset of the first differing byte, where the edit begins.
    std::size_t at = std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin();
    auto found = difference(before, after);
    EXPECT_GE(found.fresh.size(), 1u);
    EXPECT_LE(found.fresh.size(), 2u);
    EXPECT_LE(found.dropped, 3u);  // a boundary inside a removed record joins two chunks
    EXPECT_TRUE(found.same_order);
    // The new chunks lie where the edit is: every other chunk, before and
    // after it, is cut as it was.
    for (std::size_t offset : found.fresh) {
      // A fresh chunk starts at most max bytes after the edit and no more than 2 max bytes before
      // it.
      EXPECT_LE(offset, at + ChunkSizes{}.max);
      EXPECT_GE(offset + 2 * ChunkSizes{}.max, at);
    }
  }
}

// Reads an answer back: each chunk's tag and its bytes (none when held).
struct AnswerChunk {
  std::string tag;
  std::optional<std::string> bytes;
};
// Each frame is a tag of kChunkTagBytes, a 4-byte length, then that many bytes; a length of 0
// marks a held chunk that carries no bytes.
std::vector<AnswerChunk> read_answer(const std::string& answer) {
  std::vector<AnswerChunk> chunks;
  std::size_t at = 0;
  while (at < answer.size()) {
    EXPECT_LE(at + kChunkTagBytes + 4, answer.size());
    AnswerChunk chunk{answer.substr(at, kChunkTagBytes), std::nullopt};
    at += kChunkTagBytes;
    std::uint32_t length = 0;
    // The length is built from byte 3 down to byte 0, so byte 0 is the lowest: little-endian.
    for (int index = 3; index >= 0; index--) length = length << 8 | static_cast<unsigned char>(answer[at + index]);
    at += 4;
    if (length > 0) chunk.bytes = answer.substr(at, length);
    at += length;
    chunks.push_back(std::move(chunk));
  }
  EXPECT_EQ(at, answer.size());
  return chunks;
}

TEST(ReplyChunks, TheAnswerCarriesOnlyTheChunksNotHeld) {
  const std::string earlier = records(3000);
  std::string reply = earlier;
  // The replacement has the same length, so the reply differs from the earlier one in a single
  // region.
  reply.replace(reply.find("Lead 1500"), 9, "Lead 9999");
  // The page's store: the earlier reply's chunks by tag.
  std::map<std::string, std::string> store;
  std::string earlier_tags;
  // With nothing held, every chunk carries its bytes, which fill the store by tag.
  for (const auto& chunk : read_answer(chunked_answer(earlier, ""))) {
    ASSERT_TRUE(chunk.bytes);
    store[chunk.tag] = *chunk.bytes;
    earlier_tags += chunk.tag;
  }
  ASSERT_GT(store.size(), 30u);
  std::string too_many;
  while (too_many.size() <= kMaxHeldChunks * kChunkTagBytes) too_many += earlier_tags;
  struct Case {
    const char* name;
    std::string held;
    std::size_t carried;  // chunks whose bytes are in the answer; 0: all
  };
  // Carried 1 means only the chunk with the changed name is sent, and the order of the held list
  // does not matter. A list whose length is not a whole number of tags, or one tag over
  // kMaxHeldChunks, is treated as holding nothing.
  for (const auto& [name, held, carried] : std::vector<Case>{
           {"holds nothing", "", 0},
           {"holds the earlier reply's chunks", earlier_tags, 1},
           {"holds them in another order", earlier_tags.substr(kChunkTagBytes) + earlier_tags.substr(0, kChunkTagBytes),
            1},
           {"a list one byte short of whole tags", earlier_tags.substr(1), 0},
           {"a list with a byte too many", earlier_tags + "x", 0},
           {"a list longer than allowed", too_many.substr(0, (kMaxHeldChunks + 1) * kChunkTagBytes), 0},
       }) {
    SCOPED_TRACE(name);
    auto answer = chunked_answer(reply, held);
    auto chunks = read_answer(answer);
    // Held chunks still appear, so the answer has one frame for each chunk of the reply.
    ASSERT_EQ(chunks.size(), chunk_ends(reply).size());
    std::string whole;
    std::size_t with_bytes = 0;
    for (const auto& chunk : chunks) {
      if (chunk.bytes) {
        with_bytes++;
        // The tag must equal chunk_tag of the carried bytes, since the store is keyed by those
        // tags.
        EXPECT_EQ(chunk.tag, chunk_tag(*chunk.bytes));
        whole += *chunk.bytes;
      } else {
        ASSERT_TRUE(store.contains(chunk.tag));
        whole += store[chunk.tag];
      }
    }
    EXPECT_EQ(whole, reply);
    // carried 0 stands for every chunk.
    EXPECT_EQ(with_bytes, carried ? carried : chunks.size());
    if (carried) {
      EXPECT_LT(answer.size(), 20 * 1024u);
    }
  }
  // An empty reply gives an empty answer, whatever is held.
  EXPECT_EQ(chunked_answer("", earlier_tags), "");
  auto tiny = read_answer(chunked_answer("{}", ""));
  ASSERT_EQ(tiny.size(), 1u);
  // A two-byte reply is a single chunk, sent with its bytes and a full-width tag.
  EXPECT_EQ(tiny[0].bytes, "{}");
  EXPECT_EQ(tiny[0].tag.size(), kChunkTagBytes);
  // One added space changes the tag.
  EXPECT_NE(chunk_tag("{}"), chunk_tag("{ }"));
}

}  // namespace
}  // namespace velmar
