/*
 * Gathers body pieces into one string; the first piece that would pass the limit sets the 413
 * answer, drops what was gathered and makes take() return false.
 */
#include "manifest_sink.h"

#include "errors.h"

namespace quendral::server {

reply manifest_too_large() {
  reply r = error_reply(413, error_code::size_invalid,
                        "manifest larger than " + std::to_string(kManifestMax) + " bytes");
  r.header("Connection", "close");
  return r;
}

bool manifest_sink::take(std::string_view piece) {
  if (body_.size() + piece.size() > kManifestMax) {
    ex_.answer = manifest_too_large();
    ex_.discard_max = kManifestDiscardMax;
    body_.clear();
    return false;
  }
  body_.append(piece);
  return true;
}

}  // namespace quendral::server
