/*
 * Turns the report text back into operations and replays them into a model of the store. A begin
 * line parks its operation by sequence number, the matching ack moves it to the acknowledged list,
 * and what is left at the end supplies the one in flight. apply() then changes the model one
 * operation at a time, so callers must keep the order of the acks.
 */
#include "journal.h"

#include <sstream>

namespace powercut {
namespace {

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The count includes the kind itself, so "blob DIGEST SIZE" gives 3; 0 marks an unknown kind.
std::size_t arity(const std::string& kind) {
  if (kind == "rmrepo") return 2;
  if (kind == "blob" || kind == "untag" || kind == "delete") return 3;
  if (kind == "put") return 4;  // and any number of blobs
  return 0;
}

}  // namespace

std::string operation::text() const {
  std::string out = std::to_string(seq);
  for (const std::string& w : words) out += " " + w;
  return out;
}

std::optional<operation> operation::parse(long seq, std::string_view text) {
  operation op{seq, split_words(text)};
  if (op.words.empty()) return std::nullopt;
  std::size_t n = arity(op.kind());
  // apply() indexes the words without checking, so short operations have to be refused here.
  if (n == 0 || op.words.size() < n || (op.kind() != "put" && op.words.size() != n))
    return std::nullopt;
  return op;
}

journal journal::read(std::string_view report) {
  journal j;
  std::map<long, operation> begun;
  std::size_t end = report.rfind('\n');
  // A cut line could still parse: "ack 12" cut to "ack 1" would acknowledge another operation.
  std::string_view whole = end == std::string_view::npos ? "" : report.substr(0, end + 1);
  std::istringstream in{std::string(whole)};
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string what;
    long seq = 0;
    if (!(words >> what >> seq)) continue;
    std::string rest;
    std::getline(words, rest);
    if (what == "begin") {
      if (auto op = operation::parse(seq, rest)) {
        if (op->kind() == "blob") j.blob_sizes[op->words[1]] = std::stoll(op->words[2]);
        begun.emplace(seq, std::move(*op));
      }
    } else if (what == "ack") {
      auto it = begun.find(seq);
      // Skips an ack with no open begin, including a repeated one.
      if (it == begun.end()) continue;
      j.acked.push_back(std::move(it->second));
      begun.erase(it);
    } else if (what == "error") {
      j.errors.push_back(std::to_string(seq) + rest);
    }
  }
  // The workload runs one operation at a time: only the last can be open.
  if (!begun.empty()) j.in_flight = begun.rbegin()->second;
  return j;
}

void store_model::apply(const operation& op) {
  const std::vector<std::string>& w = op.words;
  if (op.kind() == "blob") {
    blobs.insert(w[1]);
  } else if (op.kind() == "put") {
    tags[w[1]][w[2]] = w[3];
    manifests[w[1]].insert(w[3]);
    blobs_of[w[3]].assign(w.begin() + 4, w.end());
  } else if (op.kind() == "untag") {
    auto& repo_tags = tags[w[1]];
    auto it = repo_tags.find(w[2]);
    if (it == repo_tags.end()) return;
    std::string digest = it->second;
    repo_tags.erase(it);
    // The manifest goes with its last tag in the repository: with a and b both on D, untagging a
    // keeps D and untagging b then removes it.
    for (const auto& [tag, d] : repo_tags)
      if (d == digest) return;
    manifests[w[1]].erase(digest);
  } else if (op.kind() == "delete") {
    auto& repo_tags = tags[w[1]];
    // Deleting by digest also drops the repository's tags that point to it.
    std::erase_if(repo_tags, [&](const auto& kv) { return kv.second == w[2]; });
    manifests[w[1]].erase(w[2]);
  } else if (op.kind() == "rmrepo") {
    // Blobs and blobs_of stay, as they are not kept per repository.
    tags.erase(w[1]);
    manifests.erase(w[1]);
  }
}

std::string store_model::tag(const std::string& repo, const std::string& name) const {
  auto r = tags.find(repo);
  if (r == tags.end()) return "";
  auto t = r->second.find(name);
  return t == r->second.end() ? "" : t->second;
}

bool store_model::has_manifest(const std::string& repo, const std::string& digest) const {
  auto r = manifests.find(repo);
  return r != manifests.end() && r->second.count(digest) != 0;
}

}  // namespace powercut
