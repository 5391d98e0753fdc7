// A manifest body gathered whole, up to the largest manifest the store
// keeps (4 MiB); a longer body is refused with 413, and
// the connection is closed once the answer is out.
#pragma once

#include <string>

#include "exchange.h"
#include "store.h"

namespace quendral::server {

inline constexpr std::size_t kManifestMax = store::kManifestMax;

// A body over kManifestMax is still read, and dropped, up to this many
// bytes in all, so that its client reads the refusal.
inline constexpr std::uint64_t kManifestDiscardMax = 4 * kManifestMax;

// 413 SIZE_INVALID for a body over kManifestMax; the connection closes
// after it.
reply manifest_too_large();

class manifest_sink : public body_sink {
 public:
  explicit manifest_sink(exchange& ex) : ex_(ex) {}
  bool take(std::string_view piece) override;
  std::string& body() { return body_; }

 private:
  exchange& ex_;
  std::string body_;
};

}  // namespace quendral::server
