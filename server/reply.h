// What a handler answers: a status, headers, and a body that is either text
// or an open blob file sent from the kernel's page cache.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quendral::server {

struct reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When file_fd >= 0 the body is file_length bytes of the file from
  // file_offset; the response takes the descriptor over.
  int file_fd = -1;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;

  reply() = default;
  explicit reply(unsigned s) : status(s) {}
  reply(reply&& other) noexcept;
  reply& operator=(reply&& other) noexcept;
  reply(const reply&) = delete;
  reply& operator=(const reply&) = delete;
  ~reply();

  reply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  reply& text(std::string content_type, std::string content) {
    body = std::move(content);
    return header("Content-Type", std::move(content_type));
  }
  std::uint64_t body_bytes() const { return file_fd >= 0 ? file_length : body.size(); }
};

}  // namespace quendral::server
