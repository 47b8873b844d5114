// Compact storage for the texts the record writers keep while they walk a
// large result: a million names must not cost a million allocations, nor be
// freed one by one at the end.
//
// - TextArena copies texts into large blocks that never move; a text is
//   named by a 32-bit handle.
// - ChunkedArray grows by whole chunks, so growing never copies what it
//   holds, and its peak is what it holds.
// - TextTable is a set of distinct texts: each gets a 32-bit id, in the
//   order the texts were first added, and is found again through an open
//   addressing table of ids, each beside its hash.
#ifndef HOSTCFG_PROXY_PEER_RECORDS_TABLE_H_
#define HOSTCFG_PROXY_PEER_RECORDS_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace proxy {

class TextArena {
 public:
  /// Copies `text` in and gives its handle.
  uint32_t Add(std::string_view text);
  /// The text of a handle that Add gave. (Here, so that the many look-ups
  /// of a large result are no calls.)
  /// Asks the memory for the text of `handle`, ahead of its Get.
  void Prefetch(uint32_t handle) const {
    __builtin_prefetch(blocks_[handle >> kOffsetBits].get() + (handle & (kBlockSize - 1)));
  }
  std::string_view Get(uint32_t handle) const {
    const char* at = blocks_[handle >> kOffsetBits].get() + (handle & (kBlockSize - 1));
    size_t length = static_cast<unsigned char>(*at++);
    if (length == 255) {
      uint32_t long_length;
      std::memcpy(&long_length, at, 4);
      length = long_length;
      at += 4;
    }
    return std::string_view(at, length);
  }
  /// Bytes held in blocks.
  size_t capacity() const;
  /// Lets every text go.
  void Clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    sizes_.clear();
    used_ = 0;
  }

 private:
  // Blocks grow from kFirstBlock to kBlockSize, so that a small result
  // costs little; a handle is the block's index and the offset in it.
  static constexpr int kOffsetBits = 20;
  static constexpr size_t kBlockSize = size_t{1} << kOffsetBits;
  static constexpr size_t kFirstBlock = 4096;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<size_t> sizes_;  // of each block
  size_t used_ = 0;            // in the last block
};

template <typename T>
class ChunkedArray {
 public:
  T& operator[](size_t i) { return chunks_[i >> kChunkBits][i & kChunkMask]; }
  const T& operator[](size_t i) const { return chunks_[i >> kChunkBits][i & kChunkMask]; }
  size_t size() const { return size_; }
  /// Asks the memory for element `i`, ahead of its use.
  void Prefetch(size_t i) const { __builtin_prefetch(&(*this)[i]); }
  void push_back(const T& value) {
    if ((size_ & kChunkMask) == 0) chunks_.push_back(std::unique_ptr<T[]>(new T[kChunkMask + 1]));
    (*this)[size_++] = value;
  }
  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
  }

 private:
  static constexpr int kChunkBits = 12;
  static constexpr size_t kChunkMask = (size_t{1} << kChunkBits) - 1;
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

class TextTable {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  TextTable();
  /// The id of `text`, which is added when it is new (`*added` says so).
  uint32_t Intern(std::string_view text, bool* added) { return Intern(text, Hash(text), added); }
  /// The same when `hash` is already Hash(text).
  uint32_t Intern(std::string_view text, uint32_t hash, bool* added);
  /// Asks the memory for the slot where a text of `hash` is looked up, ahead
  /// of its Intern or Find; only a hint, good until the table grows.
  void Prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  /// The id of `text`, or kNone.
  uint32_t Find(std::string_view text) const;
  /// The same when `hash` is already Hash(text).
  uint32_t Find(std::string_view text, uint32_t hash) const;
  /// The table's hash of a text, and of the text of an id.
  uint32_t Hash(std::string_view text) const;
  uint32_t HashOf(uint32_t id) const { return entries_[id].hash; }
  std::string_view Text(uint32_t id) const { return arena_.Get(entries_[id].handle); }
  /// Ask the memory for what Text(id) reads: the id's entry (which holds
  /// where its text is), and once that has come, the text.
  void PrefetchEntry(uint32_t id) const { entries_.Prefetch(id); }
  void PrefetchText(uint32_t id) const { arena_.Prefetch(entries_[id].handle); }
  /// Lets the look-up index go once only Text is still needed: Find and
  /// Intern must not be called after it.
  void DropIndex() {
    slots_.reset();
    mask_ = 0;
  }
  size_t size() const { return entries_.size(); }

 private:
  // A text's slot is its hash's low bits: kept with the text, the hash lets
  // the table grow without reading the texts again.
  struct Entry {
    uint32_t handle;
    uint32_t hash;
  };
  void Grow();

  uint64_t seed_;
  TextArena arena_;
  ChunkedArray<Entry> entries_;  // by id
  // slots_[i] holds an id + 1 in its low half (0 when free) and the id's
  // hash in its high half: a probe reads one place, and compares a text only
  // when the whole hash matches.
  // Zeroed by a write, not got zeroed from the allocator: a large table's
  // pages would come from the system unmapped, and the probes of the
  // growth read each one before they write it, which costs two faults a
  // page where the zeroing costs one.
  static std::unique_ptr<uint64_t[]> ZeroedSlots(size_t count);
  std::unique_ptr<uint64_t[]> slots_;
  size_t mask_ = 0;
};

}  // namespace proxy

#endif  // HOSTCFG_PROXY_PEER_RECORDS_TABLE_H_
