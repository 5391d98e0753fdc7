/*
 * Keeps digests in a table searched by linear probing from a keyed hash. insert looks for the
 * digest first, grows the table if needed, then fills the first free slot on the probe path.
 * Nothing is ever removed, so a free slot proves that a digest is absent. The key is drawn once in
 * the constructor and must stay the same while the table holds anything, since slot positions
 * depend on it.
 */
#include "maintenance/digest_set.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "blob/upload_id.h"

namespace quendral {

namespace {

constexpr std::size_t kFirstCapacity = 512;

// Builds the value from the highest byte down, so the result is the same whatever the byte order
// of the machine.
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct sip_state {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// SipHash-2-4 of the 32 bytes under the 128-bit key.
std::uint64_t siphash_32(const std::uint64_t key[2], const digest_bytes& digest) {
  sip_state s{key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull,
              key[0] ^ 0x6c7967656e657261ull, key[1] ^ 0x7465646279746573ull};
  for (std::size_t i = 0; i < digest.size(); i += 8) s.absorb(load_le64(digest.data() + i));
  // The final block holds only the length, 32, in its top byte.
  s.absorb(std::uint64_t{32} << 56);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// A fresh key from the kernel's random source; should that fail, one mixed
// from the clock and an address, which still differs from run to run.
void draw_key(std::uint64_t key[2]) {
  // Two 8-byte halves are read from this buffer, so kUploadIdBytes must be at least 16.
  std::uint8_t bytes[kUploadIdBytes];
  if (kernel_random(bytes)) {
    key[0] = load_le64(bytes);
    key[1] = load_le64(bytes + 8);
    return;
  }
  auto ticks = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  key[0] = ticks * 0x9e3779b97f4a7c15ull;
  key[1] = std::rotl(ticks, 29) ^ reinterpret_cast<std::uintptr_t>(key);
}

}  // namespace

digest_set::digest_set(std::size_t max_slots) : max_slots_(max_slots) { draw_key(key_); }

std::size_t digest_set::slot_of(const digest_bytes& digest) const {
  // The mask works as a remainder only because capacity_ is a power of two: 512 slots give the
  // mask 511. Callers make sure that capacity_ is not 0.
  return static_cast<std::size_t>(siphash_32(key_, digest)) & (capacity_ - 1);
}

std::size_t digest_set::probe_length(const digest_bytes& digest) const {
  if (capacity_ == 0) return 0;
  std::size_t probes = 1;
  for (std::size_t i = slot_of(digest); slots_[i].used && slots_[i].key != digest;
       i = (i + 1) & (capacity_ - 1))
    ++probes;
  return probes;
}

bool digest_set::contains(const digest_bytes& digest) const {
  // Also covers a set that has no table yet. Past this point the loop ends, because insert leaves
  // at least a quarter of the slots free.
  if (count_ == 0) return false;
  for (std::size_t i = slot_of(digest);; i = (i + 1) & (capacity_ - 1)) {
    if (!slots_[i].used) return false;
    if (slots_[i].key == digest) return true;
  }
}

bool digest_set::contains_hex(std::string_view hex) const {
  digest_bytes digest;
  return parse_hex64(hex, digest) && contains(digest);
}

bool digest_set::grow() {
  std::size_t wanted = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  // The second test catches a doubling that wrapped round to 0. A max_slots_ below 512 refuses
  // even the first table.
  if (wanted > max_slots_ || wanted < capacity_) return false;
  std::unique_ptr<slot[]> fresh(new (std::nothrow) slot[wanted]());
  if (!fresh) return false;
  // Both members change before the rehash because slot_of masks with the new capacity_; up to here
  // a failure leaves the set untouched.
  std::unique_ptr<slot[]> old = std::exchange(slots_, std::move(fresh));
  std::size_t old_capacity = std::exchange(capacity_, wanted);
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (!old[i].used) continue;
    std::size_t j = slot_of(old[i].key);
    while (slots_[j].used) j = (j + 1) & (capacity_ - 1);
    slots_[j] = old[i];
  }
  return true;
}

bool digest_set::insert(const digest_bytes& digest) {
  if (contains(digest)) return true;
  // At most three quarters full, so that probes stay short.
  if ((count_ + 1) * 4 > capacity_ * 3 && !grow()) return false;
  // Computed after grow, which changes the mask. With 512 slots the 384th digest still fits (1536
  // is not above 1536), and the 385th doubles the table first.
  std::size_t i = slot_of(digest);
  while (slots_[i].used) i = (i + 1) & (capacity_ - 1);
  slots_[i] = {digest, true};
  ++count_;
  return true;
}

bool hashset_add_digest(digest_set& set, const char* text) {
  if (text == nullptr || !has_digest_prefix(text)) return true;
  digest_bytes digest;
  if (!parse_hex64(digest_hex(text), digest)) return true;
  return set.insert(digest);
}

}  // namespace quendral
