#include "manifest_sink.h"

#include "errors.h"

namespace quendral::server {

bool manifest_sink::take(std::string_view piece) {
  if (body_.size() + piece.size() > kManifestMax) {
    ex_.answer = error_reply(413, error_code::size_invalid, "manifest larger than 1,048,575 bytes");
    ex_.drop_connection = true;
    body_.clear();
    return false;
  }
  body_.append(piece);
  return true;
}

}  // namespace quendral::server
