// TLS for the listening socket: the certificate chain and private key that
// libmicrohttpd hands to GnuTLS, read from PEM files at start-up.
#pragma once

#include <optional>
#include <string>

namespace quendral::server {

struct tls_material {
  std::string certificate;  // PEM, the server's certificate first
  std::string key;          // PEM, unencrypted
};

// Nothing with an empty error when neither file is named; nothing with a
// message when only one is, when a file cannot be read or holds no PEM block,
// or when libmicrohttpd was built without TLS.
std::optional<tls_material> load_tls(const std::string& cert_path, const std::string& key_path,
                                     std::string& error);

}  // namespace quendral::server
