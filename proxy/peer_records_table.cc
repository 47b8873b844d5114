#include "proxy/peer_records_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <utility>

namespace proxy {

namespace {

// A text's length before its bytes: one byte below 255, else 255 and four
// bytes.
size_t PrefixSize(size_t length) { return length < 255 ? 1 : 5; }

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

uint32_t TextArena::Add(std::string_view text) {
  const size_t need = PrefixSize(text.size()) + text.size();
  if (blocks_.empty() || used_ + need > sizes_.back()) {
    // A text longer than a block gets a block of its own size.
    size_t size = blocks_.empty() ? kFirstBlock : std::min(kBlockSize, sizes_.back() * 2);
    if (need > size) size = need;
    // A handle has room for 4096 blocks (4 GiB): more is out of memory.
    if (blocks_.size() >= (size_t{1} << (32 - kOffsetBits))) throw std::bad_alloc();
    blocks_.push_back(std::unique_ptr<char[]>(new char[size]));
    sizes_.push_back(size);
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  if (text.size() < 255) {
    *at++ = static_cast<char>(text.size());
  } else {
    *at++ = static_cast<char>(255);
    const uint32_t length = static_cast<uint32_t>(text.size());
    std::memcpy(at, &length, 4);
    at += 4;
  }
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  const uint32_t handle =
      static_cast<uint32_t>(((blocks_.size() - 1) << kOffsetBits) | static_cast<uint32_t>(used_));
  used_ += need;
  return handle;
}

size_t TextArena::capacity() const {
  size_t total = 0;
  for (size_t size : sizes_) total += size;
  return total;
}

TextTable::TextTable() {
  // Tenants choose the names: a seed of the run's own keeps them from
  // choosing texts that all fall on one slot.
  std::random_device random;
  seed_ = (static_cast<uint64_t>(random()) << 32) ^ random();
  slots_ = ZeroedSlots(64);
  mask_ = 63;
}

uint32_t TextTable::Hash(std::string_view text) const {
  uint64_t h = seed_ ^ (text.size() * 0x9E3779B97F4A7C15ull);
  const char* p = text.data();
  size_t n = text.size();
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  uint64_t word = 0;
  if (n > 0) std::memcpy(&word, p, n);
  return static_cast<uint32_t>(Mix(h ^ word) >> 32);
}

uint32_t TextTable::Find(std::string_view text) const { return Find(text, Hash(text)); }

uint32_t TextTable::Find(std::string_view text, uint32_t h) const {
  const uint64_t hash = uint64_t{h} << 32;
  for (size_t i = h & mask_;; i = (i + 1) & mask_) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return kNone;
    const uint32_t id = static_cast<uint32_t>(slot) - 1;
    if ((slot & ~uint64_t{0xFFFFFFFF}) == hash && Text(id) == text) return id;
  }
}

uint32_t TextTable::Intern(std::string_view text, uint32_t h, bool* added) {
  const uint64_t hash = uint64_t{h} << 32;
  size_t i = h & mask_;
  for (;; i = (i + 1) & mask_) {
    const uint64_t slot = slots_[i];
    if (slot == 0) break;
    const uint32_t id = static_cast<uint32_t>(slot) - 1;
    if ((slot & ~uint64_t{0xFFFFFFFF}) == hash && Text(id) == text) {
      *added = false;
      return id;
    }
  }
  const uint32_t id = static_cast<uint32_t>(entries_.size());
  entries_.push_back({arena_.Add(text), h});
  slots_[i] = hash | (uint64_t{id} + 1);
  *added = true;
  // At most three quarters full, so a miss ends soon.
  if (entries_.size() * 4 > (mask_ + 1) * 3) Grow();
  return id;
}

std::unique_ptr<uint64_t[]> TextTable::ZeroedSlots(size_t count) {
  std::unique_ptr<uint64_t[]> slots(new uint64_t[count]);
  std::memset(slots.get(), 0, count * sizeof(uint64_t));
  return slots;
}

// Each slot of the old table goes to its place in one twice the size: the
// slot holds the hash, so no text or entry is read again.
void TextTable::Grow() {
  const size_t old_size = mask_ + 1;
  const size_t mask = old_size * 2 - 1;
  std::unique_ptr<uint64_t[]> slots = ZeroedSlots(old_size * 2);
  for (size_t k = 0; k < old_size; ++k) {
    const uint64_t slot = slots_[k];
    if (slot == 0) continue;
    size_t i = (slot >> 32) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
  slots_ = std::move(slots);
  mask_ = mask;
}

}  // namespace proxy
