#include "access_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_store.h"

namespace {

using quendral::server::access_entry;
using quendral::server::access_log;
using quendral::server::format_access_line;

access_entry entry(std::string_view path) {
  access_entry e;
  e.when = 1767323045;  // 2026-01-02T03:04:05Z
  e.client = "127.0.0.1";
  e.user = "alice";
  e.method = "GET";
  e.path = path;
  e.status = 200;
  e.bytes_in = 7;
  e.bytes_out = 1234;
  e.seconds = 0.0021;
  return e;
}

TEST(AccessLog, OneLinePerRequest) {
  EXPECT_EQ(format_access_line(entry("/v2/app/manifests/1.0")),
            "2026-01-02T03:04:05Z 127.0.0.1 alice \"GET /v2/app/manifests/1.0\" 200 7 1234 0.002\n");
  access_entry anonymous = entry("/v2/");
  anonymous.user = "";
  anonymous.client = "";
  EXPECT_EQ(format_access_line(anonymous),
            "2026-01-02T03:04:05Z - - \"GET /v2/\" 200 7 1234 0.002\n");
}

TEST(AccessLog, NoRequestForgesALine) {
  access_entry e = entry("/v2/a\n2026-01-01T00:00:00Z 1.2.3.4 root \"DELETE /x\" 202\\\"\x7f\xc3\xa9");
  e.user = "bo b\"";
  EXPECT_EQ(format_access_line(e),
            "2026-01-02T03:04:05Z 127.0.0.1 bo b\\x22 \"GET /v2/a\\x0a2026-01-01T00:00:00Z 1.2.3.4 "
            "root \\x22DELETE /x\\x22 202\\x5c\\x22\\x7f\\xc3\\xa9\" 200 7 1234 0.002\n");
}

TEST(AccessLog, JsonLinesForLogCollectors) {
  access_entry e = entry("/v2/a\n\"x\\\xc3\xa9");
  EXPECT_EQ(quendral::server::format_access_json(e),
            "{\"time\":\"2026-01-02T03:04:05Z\",\"client\":\"127.0.0.1\",\"user\":\"alice\","
            "\"method\":\"GET\",\"path\":\"/v2/a\\u000a\\u0022x\\u005c\\u00c3\\u00a9\",\"status\":200,"
            "\"bytes_in\":7,\"bytes_out\":1234,\"seconds\":0.002}\n");
  access_entry anonymous = entry("/v2/");
  anonymous.user = "";
  anonymous.client = "";
  EXPECT_EQ(quendral::server::format_access_json(anonymous),
            "{\"time\":\"2026-01-02T03:04:05Z\",\"client\":\"-\",\"user\":null,\"method\":\"GET\","
            "\"path\":\"/v2/\",\"status\":200,\"bytes_in\":7,\"bytes_out\":1234,\"seconds\":0.002}\n");
}

TEST(AccessLog, AppendsToTheFile) {
  quendral_test::temp_dir dir;
  std::string error;
  quendral_test::write_text(dir / "access.log", "earlier\n");
  {
    auto log = access_log::open(dir / "access.log", error);
    ASSERT_TRUE(log) << error;
    log->write(entry("/v2/"));
    log->write(entry("/v2/_catalog"));
  }
  EXPECT_EQ(quendral_test::read_text(dir / "access.log"),
            "earlier\n" + format_access_line(entry("/v2/")) +
                format_access_line(entry("/v2/_catalog")));
  EXPECT_FALSE(access_log::open(dir / "no/such/dir/log", error));
  EXPECT_EQ(error, "cannot open the access log " + (dir / "no/such/dir/log") +
                       ": No such file or directory");
}

}  // namespace
