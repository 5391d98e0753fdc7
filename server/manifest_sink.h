// A manifest body gathered whole, up to the largest manifest the store
// keeps (1,048,575 bytes); a longer body is refused with 413 and the
// connection dropped.
#pragma once

#include <string>

#include "exchange.h"

namespace quendral::server {

inline constexpr std::size_t kManifestMax = 1048575;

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
