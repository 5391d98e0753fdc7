// The set of blob digests that the mark of a garbage collection records: an
// open-addressing hash set of 32-byte digests, each held once however often
// it is named. It never throws; when it cannot grow it says so and keeps
// what it holds.
//
// The digests come from manifests that any client may push, so they can be
// chosen to collide: each set hashes all 32 bytes with SipHash-2-4 under a
// key of its own drawn from the kernel's random source, and no choice of
// digests made without that key makes its probes longer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "core/digest_text.h"

namespace quendral {

class digest_set {
 public:
  // max_slots bounds the table: a set that would need more cannot grow.
  explicit digest_set(std::size_t max_slots = std::numeric_limits<std::size_t>::max());

  // False only when the digest is new and the table cannot grow.
  bool insert(const digest_bytes& digest);
  bool contains(const digest_bytes& digest) const;
  // A name of 64 lower-case hex digits that the set holds.
  bool contains_hex(std::string_view hex) const;
  std::size_t size() const { return count_; }
  // How many slots a lookup of digest examines, at least 1 in a table that
  // has slots: a measure of how evenly the table spreads what it holds.
  std::size_t probe_length(const digest_bytes& digest) const;

 private:
  std::size_t slot_of(const digest_bytes& digest) const;
  bool grow();

  struct slot {
    digest_bytes key;
    bool used;
  };
  std::unique_ptr<slot[]> slots_;
  std::size_t capacity_ = 0;  // a power of two, or 0
  std::size_t count_ = 0;
  std::size_t max_slots_;
  std::uint64_t key_[2];
};

// Records the digest that text names when it is "sha256:" followed by
// exactly 64 lower-case hex digits; NULL and any other text are passed over.
// False only when the digest could not be recorded for want of memory.
bool hashset_add_digest(digest_set& set, const char* text);

}  // namespace quendral
