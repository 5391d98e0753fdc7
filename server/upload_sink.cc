#include "upload_sink.h"

#include <quendral/reg_storage.h>

#include "errors.h"

namespace quendral::server {

bool upload_sink::take(std::string_view piece) {
  while (!piece.empty()) {
    if (pending_.capacity() < kAppendPiece) pending_.reserve(kAppendPiece);
    std::size_t n = std::min(piece.size(), kAppendPiece - pending_.size());
    pending_.append(piece.substr(0, n));
    piece.remove_prefix(n);
    if (pending_.size() == kAppendPiece && !flush()) return false;
  }
  return true;
}

bool upload_sink::flush() {
  if (pending_.empty()) return true;
  if (reg_blob_append_chunk(id_.c_str(), pending_.data(), pending_.size()) != 0) {
    ex_.answer = library_error(library_call::upload);
    return false;
  }
  pending_.clear();
  return true;
}

}  // namespace quendral::server
