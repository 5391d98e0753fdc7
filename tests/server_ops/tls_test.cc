#include "tls.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_store.h"

namespace {

using quendral::server::load_tls;

TEST(TlsMaterial, ReadsBothFilesOrRefuses) {
  quendral_test::temp_dir dir;
  const std::string cert = dir / "cert.pem", key = dir / "key.pem", junk = dir / "junk";
  quendral_test::write_text(cert, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  quendral_test::write_text(key, "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n");
  quendral_test::write_text(junk, "not pem");
  std::string error = "stale";
  EXPECT_FALSE(load_tls("", "", error));
  EXPECT_EQ(error, "");

  auto m = load_tls(cert, key, error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->certificate, quendral_test::read_text(cert));
  EXPECT_EQ(m->key, quendral_test::read_text(key));

  struct {
    std::string cert, key, message;
  } refused[] = {
      {cert, "", "--tls-cert and --tls-key go together"},
      {"", key, "--tls-cert and --tls-key go together"},
      {dir / "missing", key, "cannot read the TLS certificate " + (dir / "missing")},
      {cert, dir.path(), "cannot read the TLS key " + dir.path()},
      {junk, key, "the TLS certificate " + junk + " holds no PEM block"},
      {cert, junk, "the TLS key " + junk + " holds no PEM block"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(load_tls(c.cert, c.key, error)) << c.cert << " " << c.key;
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
