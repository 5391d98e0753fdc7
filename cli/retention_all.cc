#include "retention_all.h"

#include "command.h"
#include "json_doc.h"

#include <quendral/reg_storage.h>

#include <set>
#include <utility>

namespace quendral::cli {

namespace {

// The capacity of the library's rule text.
constexpr std::size_t kRuleTextMax = 4095;

// Whether name can stand in a rule as itself: no separator, colon, star or
// blank that the rule syntax would read differently.
bool literal_in_rule(const std::string& name) {
  if (name.empty()) return false;
  if (name.find_first_of(",;:*") != std::string::npos) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !blank(name.front()) && !blank(name.back());
}

// Rules that spare what has been listed: whole repositories once all their
// selected tags are listed, single tags of the repository being listed.
class spared_tags {
 public:
  explicit spared_tags(std::string user_rules) : user_(std::move(user_rules)) {}

  void add(const std::string& repo, const std::string& tag) {
    if (repo != current_) {
      if (!current_.empty()) whole_.push_back(current_);
      current_ = repo;
      tags_.clear();
    }
    tags_.push_back(tag);
  }

  std::string rules() const {
    std::string text = user_;
    auto rule = [&](const std::string& repo, const std::string& tag) {
      if (!literal_in_rule(repo) || (tag != "*" && !literal_in_rule(tag))) {
        fail("cannot list every selected tag: " + repo + ":" + tag +
             " cannot be written as a protection rule");
      }
      if (!text.empty()) text += ';';
      text += repo + ":" + tag;
    };
    for (const std::string& repo : whole_) rule(repo, "*");
    for (const std::string& tag : tags_) rule(current_, tag);
    if (text.size() > kRuleTextMax) {
      fail("cannot list every selected tag: the tags listed so far do not fit into the " +
           std::to_string(kRuleTextMax) + " bytes of a protection rule text");
    }
    return text;
  }

 private:
  std::string user_;
  std::vector<std::string> whole_;
  std::string current_;
  std::vector<std::string> tags_;
};

// Restores the invocation's rules however the gathering ends.
class rules_in_force {
 public:
  explicit rules_in_force(const std::string& rules) : rules_(rules) {}
  ~rules_in_force() { reg_tag_protection_set(rules_.c_str()); }
  rules_in_force(const rules_in_force&) = delete;
  rules_in_force& operator=(const rules_in_force&) = delete;

 private:
  const std::string& rules_;
};

yyjson_val* deleted_of(const json_doc& doc) {
  yyjson_val* deleted = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "deleted");
  if (!yyjson_is_arr(deleted)) fail("the library returned a retention document that does not parse");
  return deleted;
}

// Appends every element of "deleted" from each dry run to out, until a run
// is not cut.
void gather(const retention_policy& policy, const std::string& user_rules, yyjson_mut_doc* out,
            yyjson_mut_val* all) {
  rules_in_force restore(user_rules);
  spared_tags spared(user_rules);
  std::set<std::pair<std::string, std::string>> seen;
  retention_policy dry = policy;
  dry.dry_run = true;
  for (bool truncated = true; truncated;) {
    json_doc doc = parse_library_json(retention_pass(dry, truncated));
    std::size_t i, max, fresh = 0;
    yyjson_val* entry;
    yyjson_arr_foreach(deleted_of(doc), i, max, entry) {
      std::string repo = string_member(entry, "repository").value_or("");
      std::string tag = string_member(entry, "tag").value_or("");
      if (!seen.emplace(repo, tag).second) continue;
      ++fresh;
      spared.add(repo, tag);
      yyjson_mut_arr_append(all, yyjson_val_mut_copy(out, entry));
    }
    if (truncated && fresh == 0) fail("cannot list every selected tag: the listing does not advance");
    if (truncated) reg_tag_protection_set(spared.rules().c_str());
  }
}

}  // namespace

std::string retention_pass(const retention_policy& policy, bool& truncated) {
  int cut = 0;
  const char* doc = check(reg_retention_json(policy.dry_run ? 1 : 0, policy.keep, policy.days,
                                             policy.include_latest ? 1 : 0, &cut));
  truncated = cut != 0;
  return doc;
}

std::string retention_listing_all(const retention_policy& policy, const std::string& user_rules) {
  json_mut_doc out(yyjson_mut_doc_new(nullptr));
  if (!out) throw std::bad_alloc();
  yyjson_mut_val* all = yyjson_mut_arr(out.get());
  gather(policy, user_rules, out.get(), all);

  // The counts come from the pass itself: the dry run, or the real one made
  // once every selected tag is known.
  bool truncated = false;
  json_doc pass = parse_library_json(retention_pass(policy, truncated));
  deleted_of(pass);
  yyjson_mut_val* root = yyjson_val_mut_copy(out.get(), yyjson_doc_get_root(pass.get()));
  yyjson_mut_obj_put(root, yyjson_mut_str(out.get(), "deleted"), all);
  yyjson_mut_doc_set_root(out.get(), root);
  return write_json(out.get(), false);
}

}  // namespace quendral::cli
