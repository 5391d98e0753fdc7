// Every row of the route table, in process and without sockets, as four
// kinds of client see it: anonymous (with anonymous pulls allowed, and the
// health endpoints open to all), a user,
// a user of a read-only registry, and a user whose tags are protected. Each
// row states the access it needs here, apart from the table, so that a row
// whose access changes fails; and every row of the table must be here.
#include "router.h"

#include <gtest/gtest.h>

#include <quendral/reg_storage.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "errors.h"
#include "operations.h"
#include "settings.h"
#include "store.h"
#include "support/temp_store.h"
#include "upload_binding.h"

namespace {

using namespace quendral::server;
using quendral_test::digest_of;
using quendral_test::temp_dir;

// alice / secret
constexpr const char* kUsers = "alice:$2y$05$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n";
constexpr const char* kAlice = "Basic YWxpY2U6c2VjcmV0";

enum class mode { anonymous, user, read_only, protect };
const char* mode_name(mode m) {
  switch (m) {
    case mode::anonymous: return "anonymous";
    case mode::user: return "user";
    case mode::read_only: return "read-only";
    case mode::protect: return "protected";
  }
  return "?";
}

// A store holding what the rows act on: the image app:v1 (config blob and
// manifest), a blob no manifest names, and an open upload of alice's.
struct scene {
  temp_dir dir;
  quendral_test::store_builder tree{dir.path()};
  std::string config, manifest, orphan, upload, state;

  scene() {
    if (reg_storage_init(dir.path().c_str()) != 0) throw std::runtime_error("init failed");
    config = tree.blob("config");
    orphan = tree.blob("orphan");
    // The config blob has to be stored before this manifest, because put_manifest refuses a body
    // whose config digest it cannot find. The raw string stops just after the digest's opening
    // quote and the last piece closes it, which gives {"config":{"digest":"sha256:..."}}.
    const std::string body = R"({"config":{"digest":")" + config + "\"}}";
    manifest = *store::put_manifest("app", "v1", body, nullptr);
    upload = *store::start_upload();
    // An empty string means success here. This comes before upload_tag, which ties the upload to
    // app and alice; the upload session rows send the result back as _state.
    if (!prepare_upload_binding(dir.path()).empty()) throw std::runtime_error("no upload key");
    state = upload_tag(upload, "app", "alice");
  }
  // A destructor's body runs before the members are destroyed, so the library is shut down while
  // its directory is still there.
  ~scene() { reg_storage_cleanup(); }
};

// One request of a row: what it sends, for a scene.
struct request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::string body;
};

// expected() turns these into statuses: open, ping and pull let an anonymous client through, while
// push and remove give it 401 and give a user of a read-only registry 405.
enum class need { open, ping, pull, push, remove };

struct row_case {
  endpoint kind;
  std::function<request(const scene&)> make;
  need access;
  unsigned status;            // what a user gets
  // Differs from status only where a row replaces or deletes the tag v1 itself: the manifest PUT
  // and DELETE get 409 here, while the blob and upload rows keep their status.
  unsigned protected_status;  // what a user gets with every tag protected
};

// Runs the request through dispatch and, when a body is taken, through the
// sink and the finish, as the worker does.
unsigned run(const settings& config, const std::string& authorization, const request& r) {
  request_values values;
  if (!authorization.empty()) values.headers.emplace_back("Authorization", authorization);
  values.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
  values.query = r.query;
  exchange ex(values, config, r.method, r.path);
  dispatch(ex);
  reply answer;
  // The body is given in one piece, and only if dispatch left no answer, so the body of a refused
  // request does not reach the sink. The answer is tested again below, so one set while the body
  // is taken wins over finish.
  if (!ex.answer && ex.sink && !r.body.empty()) ex.sink->take(r.body);
  if (ex.answer) {
    answer = std::move(*ex.answer);
  } else if (ex.finish) {
    answer = ex.finish(ex);
  } else {
    // With neither an answer nor a finish the status is 0, which no row expects, so the row fails
    // with a visible 0.
    answer = reply(0);
  }
  if (ex.cleanup) ex.cleanup();
  return answer.status;
}

std::vector<row_case> rows() {
  auto get = [](std::string path) {
    return [path](const scene&) { return request{"GET", path, {}, ""}; };
  };
  return {
      {endpoint::base, get("/v2/"), need::ping, 200, 200},
      {endpoint::base, [](const scene&) { return request{"HEAD", "/v2/", {}, ""}; }, need::ping,
       200, 200},
      {endpoint::catalog, get("/v2/_catalog"), need::pull, 200, 200},
      {endpoint::tags_list, get("/v2/app/tags/list"), need::pull, 200, 200},
      {endpoint::manifest, get("/v2/app/manifests/v1"), need::pull, 200, 200},
      {endpoint::manifest,
       [](const scene& s) { return request{"HEAD", "/v2/app/manifests/" + s.manifest, {}, ""}; },
       need::pull, 200, 200},
      {endpoint::manifest,
       [](const scene& s) {
         // The empty layers list makes this body differ from the scene's manifest, so its digest
         // differs too and the PUT moves v1 to new content. It is answered 201 for a user and 409
         // once v1 is protected.
         return request{"PUT", "/v2/app/manifests/v1", {},
                        R"({"config":{"digest":")" + s.config + R"("},"layers":[]})"};
       },
       need::push, 201, 409},
      {endpoint::manifest, [](const scene&) { return request{"DELETE", "/v2/app/manifests/v1", {}, ""}; },
       need::remove, 202, 409},
      {endpoint::blob, [](const scene& s) { return request{"GET", "/v2/app/blobs/" + s.config, {}, ""}; },
       need::pull, 200, 200},
      {endpoint::blob, [](const scene& s) { return request{"HEAD", "/v2/app/blobs/" + s.config, {}, ""}; },
       need::pull, 200, 200},
      {endpoint::blob,
       [](const scene& s) { return request{"DELETE", "/v2/app/blobs/" + s.orphan, {}, ""}; },
       need::remove, 202, 202},
      {endpoint::upload_start, [](const scene&) { return request{"POST", "/v2/app/blobs/uploads/", {}, ""}; },
       need::push, 202, 202},
      {endpoint::upload_session,
       [](const scene& s) {
         return request{"PATCH", "/v2/app/blobs/uploads/" + s.upload, {{"_state", s.state}}, "abc"};
       },
       need::push, 202, 202},
      {endpoint::upload_session,
       [](const scene& s) {
         // The upload is still empty, as each row runs on a scene of its own, so this closing PUT
         // carries the whole content and the digest is that of these three bytes alone.
         return request{"PUT", "/v2/app/blobs/uploads/" + s.upload,
                        {{"_state", s.state}, {"digest", digest_of("abc")}}, "abc"};
       },
       need::push, 201, 201},
      {endpoint::upload_session,
       [](const scene& s) {
         // Asking after an upload needs push although it is a GET, so the expected answers are 204
         // for a user, 401 for an anonymous client and 405 when the registry is read-only.
         return request{"GET", "/v2/app/blobs/uploads/" + s.upload, {{"_state", s.state}}, ""};
       },
       need::push, 204, 204},
      {endpoint::upload_session,
       [](const scene& s) {
         return request{"DELETE", "/v2/app/blobs/uploads/" + s.upload, {{"_state", s.state}}, ""};
       },
       need::push, 204, 204},
      {endpoint::referrers,
       [](const scene& s) { return request{"GET", "/v2/app/referrers/" + s.manifest, {}, ""}; },
       need::pull, 200, 200},
      {endpoint::metrics, get("/metrics"), need::pull, 200, 200},
      {endpoint::live, get("/livez"), need::open, 200, 200},
      {endpoint::live, [](const scene&) { return request{"HEAD", "/livez", {}, ""}; }, need::open,
       200, 200},
      {endpoint::ready, get("/readyz"), need::open, 200, 200},
      {endpoint::ready, [](const scene&) { return request{"HEAD", "/readyz", {}, ""}; },
       need::open, 200, 200},
  };
}

// What a client in mode gets for a row.
unsigned expected(mode m, const row_case& c) {
  switch (m) {
    case mode::anonymous:  // anonymous pulls are allowed, so the ping lets them in
      return c.access == need::pull || c.access == need::open || c.access == need::ping ? c.status
                                                                                        : 401;
    case mode::user: return c.status;
    case mode::read_only:
      return c.access == need::push || c.access == need::remove ? 405 : c.status;
    case mode::protect: return c.protected_status;
  }
  return 0;
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto users = htpasswd_file::parse(kUsers, "users", error);
    ASSERT_TRUE(users) << error;
    server_operations().auth = authenticator(std::move(*users), true);
  }
  void TearDown() override {
    server_operations().auth = authenticator();
    // EveryRowForEveryKindOfClient ends in protect mode with "*" still set; without this, later
    // tests in the process would find their tags protected.
    reg_tag_protection_set(nullptr);
  }
};

TEST_F(Dispatch, EveryRowForEveryKindOfClient) {
  const std::vector<row_case> cases = rows();
  for (mode m : {mode::anonymous, mode::user, mode::read_only, mode::protect}) {
    settings config;
    config.blob_delete = true;
    config.read_only = m == mode::read_only;
    // Set before the scenes are built, so in protect mode each scene's first push of v1 already
    // runs under "*". Protection lets a new tag in and refuses its change: the GET row still finds
    // v1, and the PUT and DELETE rows get 409.
    reg_tag_protection_set(m == mode::protect ? "*" : nullptr);
    for (const row_case& c : cases) {
      // Rows change what they act on, such as deleting v1 or finishing the upload, so each starts
      // from a store of its own and the order of the rows does not matter.
      scene s;
      const request r = c.make(s);
      SCOPED_TRACE(std::string(mode_name(m)) + ": " + r.method + " " + r.path);
      EXPECT_EQ(run(config, m == mode::anonymous ? "" : kAlice, r), expected(m, c));
    }
  }
}

TEST_F(Dispatch, EveryRowOfTheTableIsCovered) {
  // Multisets count duplicates, so two bindings of the same endpoint and method need two rows.
  // Only kind and method are compared, for example base with GET and base with HEAD; the access a
  // row needs is tested by the statuses above.
  std::multiset<std::pair<int, std::string>> table, covered;
  for (const binding& b : route_table())
    table.insert({static_cast<int>(b.kind), std::string(b.method)});
  scene s;
  for (const row_case& c : rows()) covered.insert({static_cast<int>(c.kind), c.make(s).method});
  EXPECT_EQ(table, covered);
}

// What each column lets through, and how it refuses the rest.
TEST_F(Dispatch, ThePathIsCheckedFromItsColumn) {
  const std::string digest = digest_of("x");
  // Right in length but upper case, so it is refused as a digest. As a manifest reference it still
  // gives DIGEST_INVALID and not TAG_INVALID, for its prefix marks it as a digest; sha512:abc goes
  // the same way, while 129 letters are one over the longest tag.
  const std::string upper = "sha256:" + std::string(64, 'A');
  struct path_case {
    std::string method, path;
    unsigned status;
    std::string code;
  } cases[] = {
      {"GET", "/v2/No/tags/list", 400, "NAME_INVALID"},
      {"GET", "/v2/a/../b/manifests/v1", 400, "NAME_INVALID"},
      {"POST", "/v2/a__-b/blobs/uploads/", 400, "NAME_INVALID"},
      {"GET", "/v2/app/manifests/-v1", 400, "TAG_INVALID"},
      {"GET", "/v2/app/manifests/" + std::string(129, 't'), 400, "TAG_INVALID"},
      {"GET", "/v2/app/manifests/" + upper, 400, "DIGEST_INVALID"},
      {"GET", "/v2/app/manifests/sha512:abc", 400, "DIGEST_INVALID"},
      {"GET", "/v2/app/blobs/v1", 400, "DIGEST_INVALID"},
      {"DELETE", "/v2/app/blobs/" + upper, 400, "DIGEST_INVALID"},
      {"GET", "/v2/app/referrers/latest", 400, "DIGEST_INVALID"},
      {"GET", "/v2/app/blobs/uploads/not-an-id", 404, "BLOB_UPLOAD_UNKNOWN"},
      {"DELETE", "/v2/app/blobs/uploads/00000000-0000-0000-0000-00000000000G", 404,
       "BLOB_UPLOAD_UNKNOWN"},
      // Well formed: the handler answers.
      {"GET", "/v2/a/b.c/d-e/manifests/v_1.0-x", 404, "MANIFEST_UNKNOWN"},
      {"GET", "/v2/app/blobs/" + digest, 404, "BLOB_UNKNOWN"},
      {"GET", "/v2/app/blobs/uploads/00000000-0000-0000-0000-000000000000", 404,
       "BLOB_UPLOAD_UNKNOWN"},
  };
  scene s;
  settings config;
  config.blob_delete = true;
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    request_values values;
    values.headers.emplace_back("Authorization", kAlice);
    exchange ex(values, config, c.method, c.path);
    dispatch(ex);
    ASSERT_TRUE(ex.answer);
    EXPECT_EQ(ex.answer->status, c.status);
    EXPECT_NE(ex.answer->body.find("\"code\":\"" + c.code + "\""), std::string::npos)
        << ex.answer->body;
  }
}

}  // namespace
