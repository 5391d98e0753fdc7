// SHA-256 digest references ("sha256:" and 64 hex digits) of memory and of
// files, through the library's own hashing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace powercut {

std::string digest_of(std::string_view bytes);
std::optional<std::string> digest_of_file(const std::string& path);

}  // namespace powercut
