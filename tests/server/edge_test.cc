// The server's pieces at the edge, each alone: the route parser, the
// protocol's grammar of names, tags and upload ids, the Range header, and
// the watch that cuts off slow clients.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_range.h"
#include "connection_watch.h"
#include "grammar.h"
#include "route.h"

namespace {

using namespace quendral::server;

TEST(Route, NamesTakeEveryComponentBeforeTheEndpoint) {
  struct {
    const char* path;
    endpoint kind;
    const char* name;
    const char* reference;
  } cases[] = {
      {"/v2/", endpoint::base, "", ""},
      {"/v2", endpoint::base, "", ""},
      {"/metrics", endpoint::metrics, "", ""},
      {"/v2/_catalog", endpoint::catalog, "", ""},
      {"/v2/a/b/tags/list", endpoint::tags_list, "a/b", ""},
      {"/v2/app/manifests/v1", endpoint::manifest, "app", "v1"},
      {"/v2/a/manifests/b/manifests/c", endpoint::manifest, "a/manifests/b", "c"},
      {"/v2/app/blobs/sha256:x", endpoint::blob, "app", "sha256:x"},
      {"/v2/app/blobs/uploads/", endpoint::upload_start, "app", ""},
      {"/v2/app/blobs/uploads", endpoint::upload_start, "app", ""},
      {"/v2/app/blobs/uploads/id", endpoint::upload_session, "app", "id"},
      // The longest form wins: "uploads" is the blob's name otherwise.
      {"/v2/my/blobs/uploads/x/blobs/uploads/", endpoint::upload_start, "my/blobs/uploads/x", ""},
      {"/v2/app/referrers/sha256:x", endpoint::referrers, "app", "sha256:x"},
      {"/v2/manifests/v1", endpoint::none, "", ""},  // no name
      {"/v2/app/unknown/x", endpoint::none, "", ""},
      {"/v3/app/manifests/v1", endpoint::none, "", ""},
      {"/v2/app/tags/lists", endpoint::none, "", ""},
  };
  for (const auto& c : cases) {
    route r = parse_route(c.path);
    EXPECT_EQ(r.kind, c.kind) << c.path;
    EXPECT_EQ(r.name, c.name) << c.path;
    EXPECT_EQ(r.reference, c.reference) << c.path;
  }
}

TEST(Grammar, NamesTagsAndUploadIds) {
  const std::string longest_name(255, 'a'), longest_tag(128, 't');
  for (std::string name : {"a", "a/b", "a.b/c_d/e__f/g-h/i---j", "0", longest_name.c_str()})
    EXPECT_TRUE(name_valid(name)) << name;
  for (std::string name : {"", "A", "a/", "/a", "a//b", "a..b", "a___b", "a_-b", "-a", "a.", "a b",
                           "a:b"})
    EXPECT_FALSE(name_valid(name)) << name;
  EXPECT_FALSE(name_valid(longest_name + "a"));
  for (std::string tag : {"v1", "_x", "V1.0-rc_2", longest_tag.c_str()})
    EXPECT_TRUE(tag_valid(tag)) << tag;
  EXPECT_FALSE(tag_valid(longest_tag + "t"));
  for (std::string tag : {"", ".x", "-x", "a/b", "a:b", "a b"})
    EXPECT_FALSE(tag_valid(tag)) << tag;
  EXPECT_TRUE(upload_id_valid("0123abcd-4567-89ef-0123-456789abcdef"));
  for (const char* id : {"", "0123abcd-4567-89ef-0123-456789abcde", "0123ABCD-4567-89ef-0123-456789abcdef",
                         "0123abcd4567-89ef-0123-456789abcdef-", "0123abcd-4567-89ef-0123-456789abcdeg",
                         "0123abcd-4567-89ef-0123-456789abcdef0"})
    EXPECT_FALSE(upload_id_valid(id)) << id;
  EXPECT_TRUE(looks_like_digest("sha512:x"));
  EXPECT_FALSE(looks_like_digest("latest"));
}

TEST(ByteRange, OneRangeOfBytes) {
  using enum range_kind;
  struct {
    const char* header;
    range_kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-4", part, 0, 4},         {"bytes=7-", part, 7, 14},
      {"bytes=-8", part, 7, 14},         {"bytes=-99", part, 0, 14},
      {"bytes=10-99", part, 10, 14},     {"bytes=15-20", unsatisfiable, 0, 0},
      {"bytes=-0", unsatisfiable, 0, 0}, {"bytes=9-3", whole, 0, 0},
      {"bytes=0-1,3-4", whole, 0, 0},    {"items=0-4", whole, 0, 0},
      {"bytes=a-b", whole, 0, 0},        {"bytes=", whole, 0, 0},
  };
  for (const auto& c : cases) {
    range_request r = parse_byte_range(c.header, 15);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == part) {
      EXPECT_EQ(r.range.first, c.first) << c.header;
      EXPECT_EQ(r.range.last, c.last) << c.header;
    }
  }
  EXPECT_EQ(parse_chunk_range("0-9")->last, 9u);
  EXPECT_EQ(parse_chunk_range("bytes 5-9")->first, 5u);
  EXPECT_FALSE(parse_chunk_range("9-5"));
  EXPECT_FALSE(parse_chunk_range("5"));
}

// A connection end the watch may shut down, and its peer, which sees it.
struct socket_pair {
  int ends[2] = {-1, -1};
  socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
  ~socket_pair() {
    close(ends[0]);
    close(ends[1]);
  }
  // Whether the watched end was shut down: the peer reads the end of the
  // stream at once instead of waiting.
  bool cut() const {
    char byte;
    return recv(ends[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
};

TEST(ConnectionWatch, CutsSlowHeadersAndSlowBodiesOnly) {
  using namespace std::chrono_literals;
  connection_watch watch(30s, 60s, 1000);  // 1000 bytes a second after 60 s
  auto* slow_headers = reinterpret_cast<MHD_Connection*>(0x10);
  auto* slow_body = reinterpret_cast<MHD_Connection*>(0x20);
  auto* fast_body = reinterpret_cast<MHD_Connection*>(0x30);
  auto* idle = reinterpret_cast<MHD_Connection*>(0x40);
  socket_pair a, b, c, d;
  const auto start = connection_watch::clock::now();
  watch.opened(slow_headers, a.ends[0]);
  for (auto [conn, pair] : {std::pair{slow_body, &b}, {fast_body, &c}, {idle, &d}}) {
    watch.opened(conn, pair->ends[0]);
    watch.request_began(conn, conn != idle);
  }
  watch.body_received(slow_body, 1000);
  watch.body_received(fast_body, 200000);
  watch.cut_overdue(start + 15s);
  EXPECT_FALSE(a.cut() || b.cut() || c.cut() || d.cut());
  // Past the header timeout, within the body grace.
  watch.cut_overdue(start + 45s);
  EXPECT_TRUE(a.cut());
  EXPECT_FALSE(b.cut() || c.cut() || d.cut());
  // Past the grace: the body averaging less than the floor is cut; one
  // waiting for its next request's headers only after the timeout.
  watch.cut_overdue(start + 100s);
  EXPECT_TRUE(b.cut());
  EXPECT_FALSE(c.cut());
  EXPECT_FALSE(d.cut());  // headers of this request came in: nothing awaited
  watch.request_ended(idle);
  watch.cut_overdue(connection_watch::clock::now() + 31s);
  EXPECT_TRUE(d.cut());
}

// Near its connection limit, a worker gives silent connections a short
// time to send their headers, so that they cannot lock everyone out.
TEST(ConnectionWatch, CutsSilentConnectionsSoonWhenCrowded) {
  using namespace std::chrono_literals;
  for (std::size_t limit : {10u, 100u}) {
    SCOPED_TRACE(limit);
    connection_watch watch(30s, 60s, 1000, limit);
    std::vector<std::unique_ptr<socket_pair>> pairs;
    const auto start = connection_watch::clock::now();
    for (std::uintptr_t i = 1; i <= 9; ++i) {
      pairs.push_back(std::make_unique<socket_pair>());
      watch.opened(reinterpret_cast<MHD_Connection*>(i * 16), pairs.back()->ends[0]);
    }
    watch.cut_overdue(start + 1s);
    for (const auto& p : pairs) EXPECT_FALSE(p->cut());
    watch.cut_overdue(start + connection_watch::kCrowdedHeaderTimeout + 1s);
    for (const auto& p : pairs) EXPECT_EQ(p->cut(), limit == 10u);
  }
}

}  // namespace
