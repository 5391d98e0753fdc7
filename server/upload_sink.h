// A request body streamed into an upload: gathered into pieces of up to
// 1 MiB, each appended to the upload file as it fills.
#pragma once

#include <string>

#include "exchange.h"

namespace quendral::server {

inline constexpr std::size_t kAppendPiece = 1024 * 1024;

class upload_sink : public body_sink {
 public:
  upload_sink(exchange& ex, std::string upload_id) : ex_(ex), id_(std::move(upload_id)) {}

  bool take(std::string_view piece) override;
  // Appends what is still gathered; false (the answer set) on failure.
  bool flush();
  const std::string& id() const { return id_; }

 private:
  exchange& ex_;
  std::string id_;
  std::string pending_;
};

}  // namespace quendral::server
