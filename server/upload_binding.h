// Binds each upload session to the repository and the user that opened it.
// The session's Location carries a tag, "_state", that is a keyed digest of
// the upload id, the repository name and the user; a request on the session
// is let through only when it names the same repository, is made by the
// same user and brings the tag back. The key is kept in the store
// (_server/upload-session.key, readable by its owner only), so sessions
// survive a restart and are honoured by every server of a store shared by
// several machines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quendral::server {

// Reads the store's key, making it on first use. Call it once before the
// workers are forked. A store where no key can be kept (a read-only file
// system) gets a key for this run only. Empty on success, else the reason.
std::string prepare_upload_binding(const std::string& root);

// The tag of a session: 32 hex digits.
std::string upload_tag(std::string_view id, std::string_view repo, std::string_view user);

// Whether tag is the session's own tag (compared in constant time).
bool upload_tag_matches(std::string_view tag, std::string_view id, std::string_view repo,
                        std::string_view user);

}  // namespace quendral::server
