/*
 * Reads tag links to tell which manifests are still needed. A link missing with ENOENT names
 * nothing; after any other read error the two collecting functions return nullopt instead of a
 * partial answer.
 */
#include "manifest/tag_scan.h"

#include <cerrno>

#include "core/digest_text.h"

namespace quendral {

bool tag_may_need(tag_entry& tag, std::string_view hex) {
  auto link = tag.link();
  return link ? link_points_at(*link, hex) : tag.error() != ENOENT;
}

std::optional<std::vector<std::string>> tags_pointing_at(const tag_dir& tags,
                                                         std::string_view hex) {
  std::vector<std::string> found;
  bool seen_all = tags.for_each([&](tag_entry& tag) {
    auto link = tag.link();
    if (!link) return tag.error() == ENOENT;
    if (link_points_at(*link, hex)) found.push_back(tag.name());
    return true;
  });
  if (!seen_all) return std::nullopt;
  return found;
}

std::optional<std::unordered_set<std::string>> digests_still_named(
    const tag_dir& tags, const std::unordered_set<std::string_view>& removed) {
  std::unordered_set<std::string> named;
  bool seen_all = tags.for_each([&](tag_entry& tag) {
    // Skipped before its link is read, so an unreadable link on a removed tag does not void the
    // result.
    if (removed.contains(tag.name())) return true;
    auto link = tag.link();
    if (!link) return tag.error() == ENOENT;
    // A 72-byte link, such as a digest plus a line feed, still counts: just its 64 digits are
    // kept.
    if (link->size() >= kLinkLength && has_digest_prefix(*link))
      named.emplace(digest_hex(*link).substr(0, kHexLength));
    return true;
  });
  if (!seen_all) return std::nullopt;
  return named;
}

}  // namespace quendral
