// Every exported function called with hostile arguments: NULL, empty,
// over-long (4 KiB and 1 MiB) and not UTF-8. No call may crash or write to
// the storage tree; a refused call leaves its exact message, and arguments
// that may hold any text are taken as text.
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "hostile/tree_snapshot.h"
#include "support/failure_cases.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

enum class form { null, empty, long_4k, long_1m, not_utf8 };
constexpr form kAllForms[] = {form::null, form::empty, form::long_4k, form::long_1m,
                              form::not_utf8};

const std::string& text_of(form f) {
  static const std::string empty;
  static const std::string k4(4096, 'a');
  static const std::string m1(1 << 20, 'a');
  static const std::string bad("\xff\xfe\xc3\x28\x80", 5);
  switch (f) {
    case form::empty:
      return empty;
    case form::long_4k:
      return k4;
    case form::long_1m:
      return m1;
    default:
      return bad;
  }
}

const char* arg_of(form f) { return f == form::null ? nullptr : text_of(f).c_str(); }

const char* name_of(form f) {
  static const char* const names[] = {"NULL", "empty", "4 KiB", "1 MiB", "not UTF-8"};
  return names[static_cast<int>(f)];
}

// A message as the 1024-byte error buffer keeps it.
std::string cut(std::string message) {
  if (message.size() > 1023) message.resize(1023);
  return message;
}

std::int64_t result_of(const char* document) { return document == nullptr ? -1 : 0; }

// One call with one hostile argument, and the message it must leave. A
// pointer check refuses the argument even before the store is opened.
struct refusal {
  std::string what;
  bool pointer_check;
  std::function<std::int64_t()> call;
  std::string message;
};

using call_with = std::function<std::int64_t(const char*)>;
using message_for = std::function<std::string(const std::string&)>;

// A row per form of the argument: NULL is refused with null_message by the
// pointer check, every other form with other(text).
void add_rows(std::vector<refusal>& rows, const std::string& what, call_with call,
              const std::string& null_message, message_for other,
              std::vector<form> forms = {std::begin(kAllForms), std::end(kAllForms)}) {
  for (form f : forms) {
    const bool pointer_check = f == form::null;
    rows.push_back({what + " with " + name_of(f), pointer_check,
                    [call, f] { return call(arg_of(f)); },
                    pointer_check ? null_message : cut(other(text_of(f)))});
  }
}

message_for fixed(std::string message) {
  return [message](const std::string&) { return message; };
}

message_for prefixed(std::string prefix) {
  return [prefix](const std::string& text) { return prefix + text; };
}

// A store with a blob, a tagged manifest and an open upload, so that the
// refused calls name things that exist; every entry is aged so that any
// write shows.
class HostileArguments : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    config_ = push_blob("hostile config");
    body_ = "{\"config\":{\"digest\":\"" + config_ + "\"}}";
    char digest[72];
    ASSERT_EQ(
        reg_manifest_put("library/app", "latest", body_.data(), body_.size(), nullptr, digest), 0)
        << reg_storage_last_error();
    ASSERT_EQ(reg_blob_start_upload(upload_), 0) << reg_storage_last_error();
    ASSERT_EQ(reg_blob_append_chunk(upload_, "abc", 3), 0) << reg_storage_last_error();
    age_tree(root());
  }

  void TearDown() override {
    reg_tag_protection_set(nullptr);
    store_test::TearDown();
  }

  std::vector<refusal> refusals() {
    std::vector<refusal> rows;
    const std::string cfg = config_;
    const std::string up = upload_;
    const std::string body = body_;
    char* uuid = uuid_;
    char* digest = digest_;
    char* path = path_;
    char* type = type_;
    std::int64_t* bytes = &bytes_;

    rows.push_back({"start_upload with NULL", true, [] { return reg_blob_start_upload(nullptr); },
                    "out_upload_uuid is NULL"});
    add_rows(
        rows, "append_chunk id", [](const char* a) { return reg_blob_append_chunk(a, "x", 1); },
        "upload_uuid/data is NULL", fixed("invalid upload uuid"));
    rows.push_back({"append_chunk data NULL", true,
                    [up] { return reg_blob_append_chunk(up.c_str(), nullptr, UINT64_MAX); },
                    "upload_uuid/data is NULL"});
    add_rows(
        rows, "upload_size id", [bytes](const char* a) { return reg_blob_upload_size(a, bytes); },
        "upload_uuid/out_bytes is NULL", fixed("invalid upload uuid"));
    rows.push_back({"upload_size out NULL", true,
                    [up] { return reg_blob_upload_size(up.c_str(), nullptr); },
                    "upload_uuid/out_bytes is NULL"});
    add_rows(
        rows, "cancel_upload id", [](const char* a) { return reg_blob_cancel_upload(a); },
        "upload_uuid is NULL", fixed("invalid upload uuid"));
    add_rows(
        rows, "finish_upload id",
        [cfg, digest](const char* a) { return reg_blob_finish_upload(a, cfg.c_str(), digest); },
        "NULL argument", fixed("invalid upload uuid"));
    add_rows(
        rows, "finish_upload digest",
        [up, digest](const char* a) { return reg_blob_finish_upload(up.c_str(), a, digest); },
        "NULL argument", fixed("invalid expected digest"));
    rows.push_back({"finish_upload out NULL", true,
                    [up, cfg] { return reg_blob_finish_upload(up.c_str(), cfg.c_str(), nullptr); },
                    "NULL argument"});

    add_rows(
        rows, "blob_exists", [](const char* a) { return reg_blob_exists(a); }, "digest is NULL",
        fixed("invalid digest"));
    add_rows(
        rows, "blob_get_size", [](const char* a) { return reg_blob_get_size(a); }, "digest is NULL",
        fixed("invalid digest"));
    add_rows(
        rows, "blob_get_filepath digest",
        [path](const char* a) { return reg_blob_get_filepath(a, path, 4096); }, "NULL argument",
        fixed("invalid digest"));
    rows.push_back({"blob_get_filepath out NULL", true,
                    [cfg] { return reg_blob_get_filepath(cfg.c_str(), nullptr, 4096); },
                    "NULL argument"});
    add_rows(
        rows, "blob_delete", [](const char* a) { return reg_blob_delete(a); }, "digest is NULL",
        fixed("invalid digest"));

    add_rows(
        rows, "manifest_put repo",
        [body, digest](const char* a) {
          return reg_manifest_put(a, "v2", body.data(), body.size(), nullptr, digest);
        },
        "NULL argument", prefixed("invalid repository name: "));
    // Any bytes but "/" may form a tag, so text that is not UTF-8 is a tag;
    // only a tag too long for one directory name is refused.
    add_rows(
        rows, "manifest_put reference",
        [body, digest](const char* a) {
          return reg_manifest_put("library/app", a, body.data(), body.size(), nullptr, digest);
        },
        "NULL argument",
        [](const std::string& text) {
          return text.empty() ? "empty reference" : "invalid tag reference: library/app:" + text;
        },
        {form::null, form::empty, form::long_4k, form::long_1m});
    add_rows(
        rows, "manifest_put body",
        [digest](const char* a) {
          return reg_manifest_put("library/app", "v2", a, a == nullptr ? 0 : std::strlen(a),
                                  nullptr, digest);
        },
        "NULL argument",
        [](const std::string& text) {
          return text.size() > REG_MANIFEST_MAX ? "manifest too large"
                                                : "manifest JSON parse failed";
        });
    rows.push_back({"manifest_put body_len UINT64_MAX", false,
                    [digest] {
                      return reg_manifest_put("library/app", "v2", "{}", UINT64_MAX, nullptr,
                                              digest);
                    },
                    "manifest too large"});
    rows.push_back({"manifest_put out NULL", true,
                    [body] {
                      return reg_manifest_put("library/app", "v2", body.data(), body.size(),
                                              nullptr, nullptr);
                    },
                    "NULL argument"});

    add_rows(
        rows, "manifest_get repo",
        [type, digest](const char* a) {
          return result_of(reg_manifest_get(a, "latest", type, digest));
        },
        "NULL argument", fixed("invalid repository name"));
    add_rows(
        rows, "manifest_get reference",
        [type, digest](const char* a) {
          return result_of(reg_manifest_get("library/app", a, type, digest));
        },
        "NULL argument", prefixed("tag not found: library/app:"));
    rows.push_back(
        {"manifest_get content type NULL", true,
         [digest] { return result_of(reg_manifest_get("library/app", "latest", nullptr, digest)); },
         "NULL argument"});
    rows.push_back(
        {"manifest_get digest NULL", true,
         [type] { return result_of(reg_manifest_get("library/app", "latest", type, nullptr)); },
         "NULL argument"});
    add_rows(
        rows, "manifest_delete repo",
        [](const char* a) { return reg_manifest_delete(a, "latest"); }, "NULL argument",
        fixed("invalid repository name"));
    add_rows(
        rows, "manifest_delete reference",
        [](const char* a) { return reg_manifest_delete("library/app", a); }, "NULL argument",
        prefixed("tag not found: library/app:"));
    // An empty name is refused with NULL, by the pointer check.
    add_rows(rows, "repo_delete", [](const char* a) { return reg_repo_delete(a); }, "NULL argument",
             fixed("invalid repository name"),
             {form::null, form::long_4k, form::long_1m, form::not_utf8});
    rows.push_back(
        {"repo_delete with empty", true, [] { return reg_repo_delete(""); }, "NULL argument"});

    add_rows(
        rows, "tags_list_json", [](const char* a) { return result_of(reg_tags_list_json(a)); },
        "repo_name is NULL", fixed("invalid repository name"));
    add_rows(
        rows, "tags_list_json_page repo",
        [uuid](const char* a) {
          int more = 7;
          return result_of(reg_tags_list_json_page(a, 1, nullptr, &more, uuid, 37));
        },
        "repo_name is NULL", fixed("invalid repository name"));
    add_rows(
        rows, "referrers_json", [](const char* a) { return result_of(reg_referrers_json(a)); },
        "digest is NULL", fixed("invalid digest"));
    return rows;
  }

  void expect_refused(const refusal& row, const std::string& message) {
    const tree_snapshot before = snapshot_tree(root());
    expect_failure(row.what, row.call, message);
    EXPECT_EQ(tree_changes(before, snapshot_tree(root())), "") << row.what;
  }

  std::string config_;
  std::string body_;
  char upload_[37] = {};
  char uuid_[37] = {};
  char digest_[72] = {};
  char path_[4096] = {};
  char type_[127] = {};
  std::int64_t bytes_ = 0;
};

TEST_F(HostileArguments, RefusedWithTheirMessageAndNothingWritten) {
  for (const refusal& row : refusals()) expect_refused(row, row.message);
}

// A NULL argument is reported as such before the store is looked at; every
// other hostile argument meets the closed store first.
TEST_F(HostileArguments, RefusedBeforeInitialisationWithTheNullOrTheNotInitialisedMessage) {
  reg_storage_cleanup();
  for (const refusal& row : refusals()) {
    expect_refused(row, row.pointer_check ? row.message : kNotInitialized);
  }
}

TEST_F(HostileArguments, OutputsOfARefusedCallAreLeftAlone) {
  char type[127] = "type";
  char digest[72] = "digest";
  char last[16] = "last";
  int more = 7;
  EXPECT_EQ(reg_manifest_get("library/app", text_of(form::long_1m).c_str(), type, digest), nullptr);
  EXPECT_STREQ(type, "type");
  EXPECT_STREQ(digest, "digest");
  EXPECT_EQ(reg_manifest_put("library/app", "", "{}", 2, nullptr, digest), -1);
  EXPECT_STREQ(digest, "digest");
  // The page outputs are reset on entry, also for a refused call.
  EXPECT_EQ(reg_tags_list_json_page(arg_of(form::not_utf8), 1, nullptr, &more, last, sizeof last),
            nullptr);
  EXPECT_EQ(more, 0);
  EXPECT_STREQ(last, "");
}

// Cursors may be any text: the page starts after it in byte order, and the
// document stays valid JSON.
TEST_F(HostileArguments, CursorsAreTakenAsText) {
  struct cursor_case {
    form cursor;
    const char* catalog;
    const char* tags;
  };
  const cursor_case cases[] = {
      {form::null, "{\"repositories\":[\"library/app\"]}",
       "{\"name\":\"library/app\",\"tags\":[\"latest\"]}"},
      {form::empty, "{\"repositories\":[\"library/app\"]}",
       "{\"name\":\"library/app\",\"tags\":[\"latest\"]}"},
      {form::long_4k, "{\"repositories\":[\"library/app\"]}",
       "{\"name\":\"library/app\",\"tags\":[\"latest\"]}"},
      {form::long_1m, "{\"repositories\":[\"library/app\"]}",
       "{\"name\":\"library/app\",\"tags\":[\"latest\"]}"},
      {form::not_utf8, "{\"repositories\":[]}", "{\"name\":\"library/app\",\"tags\":[]}"},
  };
  const tree_snapshot before = snapshot_tree(root());
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.cursor));
    int more = 7;
    char last[8] = "last";
    const char* catalog = reg_catalog_json_page(0, arg_of(c.cursor), &more, last, sizeof last);
    ASSERT_NE(catalog, nullptr) << reg_storage_last_error();
    EXPECT_STREQ(catalog, c.catalog);
    EXPECT_EQ(more, 0);
    // The last name of the page, cut to the buffer.
    EXPECT_STREQ(last, std::strcmp(c.catalog, "{\"repositories\":[]}") == 0 ? "" : "library");
    more = 7;
    const char* tags =
        reg_tags_list_json_page("library/app", 0, arg_of(c.cursor), &more, nullptr, 0);
    ASSERT_NE(tags, nullptr) << reg_storage_last_error();
    EXPECT_STREQ(tags, c.tags);
    EXPECT_EQ(more, 0);
  }
  EXPECT_EQ(tree_changes(before, snapshot_tree(root())), "");
}

// Rule texts and the names tested against them are text too; a rule text is
// kept to its first 4095 bytes.
TEST_F(HostileArguments, ProtectionRulesAndNamesAreTakenAsText) {
  const std::string a4095(4095, 'a');
  for (form f : kAllForms) {
    SCOPED_TRACE(name_of(f));
    quendral::set_error(REG_ERROR_NONE, "previous");
    reg_tag_protection_set(arg_of(f));
    const bool some_rule = f != form::null && f != form::empty;
    EXPECT_EQ(reg_tag_is_protected("library/app", "latest"), 0);
    const std::string covered = f == form::not_utf8 ? text_of(f) : a4095;
    EXPECT_EQ(reg_tag_is_protected("library/app", covered.c_str()), some_rule ? 1 : 0);
    EXPECT_EQ(reg_tag_is_protected("library/app", (a4095 + "a").c_str()), 0);
    EXPECT_STREQ(reg_storage_last_error(), "previous");
  }
  reg_tag_protection_set("*");
  for (form f : kAllForms) {
    SCOPED_TRACE(name_of(f));
    // An empty or absent tag is never protected; any repository name is
    // matched by "*", the empty one too.
    EXPECT_EQ(reg_tag_is_protected(arg_of(f), "latest"), f == form::null ? 0 : 1);
    EXPECT_EQ(reg_tag_is_protected("library/app", arg_of(f)),
              f == form::null || f == form::empty ? 0 : 1);
  }
}

TEST_F(HostileArguments, HashingRoutinesIgnoreNullAndFailOnBadPaths) {
  sha256_ctx ctx;
  std::uint8_t hash[32] = {1};
  quendral::set_error(REG_ERROR_NONE, "previous");
  sha256_init(nullptr);
  sha256_init(&ctx);
  sha256_update(nullptr, "abc", 3);
  sha256_update(&ctx, nullptr, 3);
  sha256_update(&ctx, "abc", 3);
  sha256_final(nullptr, hash);
  sha256_final(&ctx, nullptr);
  EXPECT_EQ(hash[0], 1);
  sha256_final(&ctx, hash);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hash), 32).substr(0, 4), "\xba\x78\x16\xbf");
  for (form f : kAllForms) {
    SCOPED_TRACE(name_of(f));
    std::uint8_t untouched[32] = {7};
    EXPECT_EQ(sha256_file(arg_of(f), untouched), -1);
    EXPECT_EQ(untouched[0], 7);
  }
  EXPECT_EQ(sha256_file((root() + "/config.json").c_str(), nullptr), -1);
  EXPECT_STREQ(reg_storage_last_error(), "previous");
}

// Counts and sizes at their extremes: a page size of 0 or less lists all,
// and retention limits far beyond any store select nothing.
TEST_F(HostileArguments, ExtremeNumbersAreHandled) {
  const tree_snapshot before = snapshot_tree(root());
  for (int n : {INT_MIN, -1, INT_MAX}) {
    SCOPED_TRACE(n);
    const char* catalog = reg_catalog_json(n, nullptr);
    ASSERT_NE(catalog, nullptr) << reg_storage_last_error();
    EXPECT_STREQ(catalog, "{\"repositories\":[\"library/app\"]}");
    const char* tags = reg_tags_list_json_page("library/app", n, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(tags, nullptr) << reg_storage_last_error();
    EXPECT_STREQ(tags, "{\"name\":\"library/app\",\"tags\":[\"latest\"]}");
  }
  int truncated = 7;
  const char* kept = reg_retention_json(1, INT_MAX, INT_MAX, 1, &truncated);
  ASSERT_NE(kept, nullptr) << reg_storage_last_error();
  EXPECT_NE(std::string(kept).find("\"keep_n\":2147483647,\"days\":2147483647"), std::string::npos)
      << kept;
  EXPECT_NE(std::string(kept).find("\"tags_deleted\":0"), std::string::npos) << kept;
  EXPECT_EQ(truncated, 0);
  const char* none = reg_retention_json(INT_MIN, INT_MIN, INT_MIN, INT_MIN, nullptr);
  ASSERT_NE(none, nullptr) << reg_storage_last_error();
  EXPECT_NE(std::string(none).find("\"dry_run\":true,\"keep_n\":0,\"days\":0"), std::string::npos)
      << none;
  EXPECT_EQ(tree_changes(before, snapshot_tree(root())), "");

  char path[4096];
  quendral::set_error(REG_ERROR_NONE, "previous");
  EXPECT_EQ(reg_blob_get_filepath(config_.c_str(), path, 0), -1);
  EXPECT_STREQ(reg_storage_last_error(), "NULL argument");
  EXPECT_EQ(reg_blob_get_filepath(config_.c_str(), path, 1), -1);
  EXPECT_STREQ(reg_storage_last_error(), "path buffer too small");
}

// The calls without pointer or text arguments: a collection with any
// nonzero flag is a dry run that deletes nothing, and with the store closed
// each call but the progress report fails without touching the tree.
TEST_F(HostileArguments, CallsWithoutTextArguments) {
  for (int flag : {INT_MIN, -1, INT_MAX}) {
    SCOPED_TRACE(flag);
    const char* result = reg_gc_json(flag);
    ASSERT_NE(result, nullptr) << reg_storage_last_error();
    EXPECT_EQ(std::string(result).rfind("{\"dry_run\":true,", 0), 0u) << result;
    EXPECT_EQ(reg_blob_exists(config_.c_str()), 1);
  }
  reg_storage_cleanup();
  age_tree(root());
  const tree_snapshot before = snapshot_tree(root());
  expect_failures({
      {"gc_json", [] { return result_of(reg_gc_json(0)); }, kNotInitialized},
      {"gc_cancel", [] { return std::int64_t{reg_gc_cancel()}; }, kNotInitialized},
      {"storage_get_stats_json", [] { return result_of(reg_storage_get_stats_json()); },
       kNotInitialized},
  });
  quendral::set_error(REG_ERROR_NONE, "previous");
  const char* progress = reg_gc_progress_json();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(std::string(progress).rfind("{\"running\":false,\"phase\":\"idle\",", 0), 0u)
      << progress;
  EXPECT_STREQ(reg_storage_last_error(), "previous");
  EXPECT_EQ(tree_changes(before, snapshot_tree(root())), "");
}

// An unusable root leaves the store closed and creates nothing.
TEST_F(HostileArguments, HostileRootsAreRefused) {
  const tree_snapshot before = snapshot_tree(root());
  for (form f : {form::null, form::empty, form::long_4k, form::long_1m}) {
    SCOPED_TRACE(name_of(f));
    ASSERT_EQ(reg_storage_init(root().c_str()), 0);
    EXPECT_EQ(reg_storage_init(arg_of(f)), -1);
    const bool blank = f == form::null || f == form::empty;
    EXPECT_STREQ(reg_storage_last_error(), blank ? "storage root dir is empty"
                                                 : "storage root dir too long (max 3499 chars)");
    // An empty root keeps an open store open; a root that is too long closes it.
    EXPECT_EQ(reg_blob_exists(config_.c_str()), blank ? 1 : -1);
  }
  EXPECT_EQ(tree_changes(before, snapshot_tree(root())), "");
}

// A tag is one directory name: 255 bytes are stored, 256 are refused before
// anything is written.
TEST_F(HostileArguments, TagsLongerThanADirectoryNameAreRefused) {
  const std::string longest(255, 't');
  char digest[72];
  ASSERT_EQ(
      reg_manifest_put("library/app", longest.c_str(), body_.data(), body_.size(), nullptr, digest),
      0)
      << reg_storage_last_error();
  char type[127];
  EXPECT_NE(reg_manifest_get("library/app", longest.c_str(), type, digest), nullptr)
      << reg_storage_last_error();
  age_tree(root());
  const tree_snapshot before = snapshot_tree(root());
  const std::string too_long(256, 't');
  EXPECT_EQ(reg_manifest_put("library/app", too_long.c_str(), body_.data(), body_.size(), nullptr,
                             digest),
            -1);
  EXPECT_EQ(reg_storage_last_error(), "invalid tag reference: library/app:" + too_long);
  EXPECT_EQ(reg_manifest_get("library/app", too_long.c_str(), type, digest), nullptr);
  EXPECT_EQ(reg_storage_last_error(), "tag not found: library/app:" + too_long);
  EXPECT_EQ(tree_changes(before, snapshot_tree(root())), "");
}

// Text that may be anything is stored as given: a tag that is not UTF-8,
// and content types of any length, which read back cut to 126 bytes.
TEST_F(HostileArguments, TagsAndContentTypesAreStoredAsGiven) {
  const std::string tag = text_of(form::not_utf8);
  char digest[72];
  ASSERT_EQ(
      reg_manifest_put("library/app", tag.c_str(), body_.data(), body_.size(), nullptr, digest), 0)
      << reg_storage_last_error();
  char type[127];
  char got[72];
  ASSERT_NE(reg_manifest_get("library/app", tag.c_str(), type, got), nullptr)
      << reg_storage_last_error();
  EXPECT_STREQ(got, digest);
  EXPECT_EQ(reg_manifest_delete("library/app", tag.c_str()), 0) << reg_storage_last_error();

  for (form f : {form::long_4k, form::long_1m, form::not_utf8}) {
    SCOPED_TRACE(name_of(f));
    ASSERT_EQ(
        reg_manifest_put("library/app", "typed", body_.data(), body_.size(), arg_of(f), digest), 0)
        << reg_storage_last_error();
    ASSERT_NE(reg_manifest_get("library/app", "typed", type, got), nullptr)
        << reg_storage_last_error();
    EXPECT_EQ(type, text_of(f).substr(0, 126));
  }
}

}  // namespace
