// A request body streamed into an upload: gathered into pieces of up to
// 1 MiB, each appended to the upload file as it fills.
#pragma once

#include <string>
#include <unordered_set>

#include "exchange.h"

namespace quendral::server {

inline constexpr std::size_t kAppendPiece = 1024 * 1024;

class upload_sink : public body_sink {
 public:
  upload_sink(exchange& ex, std::string upload_id);
  ~upload_sink() override;
  upload_sink(const upload_sink&) = delete;
  upload_sink& operator=(const upload_sink&) = delete;

  // Whether a request of this worker is streaming into the upload: a second
  // one would interleave its pieces with the first's.
  static bool in_use(const std::string& upload_id);

  bool take(std::string_view piece) override;
  // Appends what is still gathered; false (the answer set) on failure.
  bool flush();
  const std::string& id() const { return id_; }

 private:
  exchange& ex_;
  std::string id_;
  std::string pending_;
  static std::unordered_set<std::string> in_use_;
};

}  // namespace quendral::server
