#include "maintenance/digest_set.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/validate.h"

namespace quendral {

namespace {

constexpr std::size_t kFirstCapacity = 512;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool parse_hex64(std::string_view hex, digest_bytes& out) {
  if (hex.size() != 64) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::size_t digest_set::slot_of(const digest_bytes& digest) const {
  // Digests are hashes already; the mix spreads names that share a start.
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, digest.data(), sizeof a);
  std::memcpy(&b, digest.data() + 8, sizeof b);
  std::uint64_t h = (a ^ (b * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull;
  return static_cast<std::size_t>(h ^ (h >> 31)) & (capacity_ - 1);
}

bool digest_set::contains(const digest_bytes& digest) const {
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
  if (wanted > max_slots_ || wanted < capacity_) return false;
  std::unique_ptr<slot[]> fresh(new (std::nothrow) slot[wanted]());
  if (!fresh) return false;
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
  std::size_t i = slot_of(digest);
  while (slots_[i].used) i = (i + 1) & (capacity_ - 1);
  slots_[i] = {digest, true};
  ++count_;
  return true;
}

bool hashset_add_digest(digest_set& set, const char* text) {
  static constexpr std::string_view kPrefix = "sha256:";
  if (text == nullptr || std::strncmp(text, kPrefix.data(), kPrefix.size()) != 0) return true;
  const char* hex = text + kPrefix.size();
  digest_bytes digest;
  if (!hex64_valid(hex) || !parse_hex64(hex, digest)) return true;
  return set.insert(digest);
}

}  // namespace quendral
