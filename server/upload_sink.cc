/*
 * Gathers body bytes in pending_ and appends them to the upload at offset_, which moves on only
 * after a successful append. take writes out full pieces alone, so flush has to be called at the
 * end for the remainder. in_use_ holds the ids of this process's live sinks without counting them,
 * so an id may have one sink at a time.
 */
#include "upload_sink.h"

#include <string_view>

#include "store.h"

namespace quendral::server {

std::unordered_set<std::string> upload_sink::in_use_;

upload_sink::upload_sink(exchange& ex, std::string upload_id, std::int64_t offset,
                         std::function<reply(std::int64_t)> out_of_order)
    : ex_(ex), id_(std::move(upload_id)), offset_(offset), out_of_order_(std::move(out_of_order)) {
  in_use_.insert(id_);
}

upload_sink::~upload_sink() { in_use_.erase(id_); }

bool upload_sink::in_use(const std::string& upload_id) { return in_use_.contains(upload_id); }

bool upload_sink::take(std::string_view piece) {
  while (!piece.empty()) {
    if (pending_.capacity() < kAppendPiece) pending_.reserve(kAppendPiece);
    // With 1,048,000 bytes pending, a 1,000-byte piece is split: 576 bytes fill the buffer, 424
    // follow after the flush.
    std::size_t n = std::min(piece.size(), kAppendPiece - pending_.size());
    pending_.append(piece.substr(0, n));
    piece.remove_prefix(n);
    if (pending_.size() == kAppendPiece && !flush()) return false;
  }
  return true;
}

reply upload_sink::append_failure(const refusal& r) const {
  if (r.status == 416) {
    outcome<std::int64_t> size = store::upload_size(id_);
    if (size) return out_of_order_(*size);
  }
  return r.answer();
}

bool upload_sink::flush() {
  if (pending_.empty()) return true;
  outcome<done> appended = store::append_at(id_, offset_, pending_);
  if (!appended) {
    ex_.answer = append_failure(appended.failure());
    return false;
  }
  offset_ += static_cast<std::int64_t>(pending_.size());
  pending_.clear();
  return true;
}

}  // namespace quendral::server
