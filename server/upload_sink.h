// A request body streamed into an upload: gathered into pieces of up to
// 1 MiB, each appended to the upload file as it fills, each at the offset
// where the request's bytes are to go. A request whose offset another has
// taken meanwhile (a retried chunk on another worker) is refused whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "exchange.h"
#include "store.h"

namespace quendral::server {

inline constexpr std::size_t kAppendPiece = 1024 * 1024;

class upload_sink : public body_sink {
 public:
  // out_of_order makes the answer for an upload found holding another
  // number of bytes than offset (then its current size).
  upload_sink(exchange& ex, std::string upload_id, std::int64_t offset,
              std::function<reply(std::int64_t size)> out_of_order);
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
  // The answer to a failed append: out of order, with the upload's size,
  // or what the store said.
  reply append_failure(const refusal& r) const;

  exchange& ex_;
  std::string id_;
  std::int64_t offset_;
  std::function<reply(std::int64_t)> out_of_order_;
  std::string pending_;
  static std::unordered_set<std::string> in_use_;
};

}  // namespace quendral::server
