/*
 * Loads the certificate and key for the daemon, checking the paths and TLS support before it reads
 * a file. Since a server without TLS and a failure both return nothing, the caller must look at
 * error to tell them apart.
 */
#include "tls.h"

#include <microhttpd.h>

#include "text_file.h"

namespace quendral::server {

namespace {

bool read_pem(const std::string& path, const char* what, std::string& out, std::string& error) {
  if (!read_whole_file(path, out)) {
    error = std::string("cannot read the TLS ") + what + " " + path;
    return false;
  }
  // Looks only for the opening marker; whether the block parses or is of the right sort is not
  // tested here.
  if (out.find("-----BEGIN ") == std::string::npos) {
    error = std::string("the TLS ") + what + " " + path + " holds no PEM block";
    return false;
  }
  return true;
}

}  // namespace

std::optional<tls_material> load_tls(const std::string& cert_path, const std::string& key_path,
                                     std::string& error) {
  error.clear();
  if (cert_path.empty() && key_path.empty()) return std::nullopt;
  if (cert_path.empty() || key_path.empty()) {
    error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    error = "this libmicrohttpd was built without TLS";
    return std::nullopt;
  }
  tls_material m;
  // The certificate is read first, so error names it when both files are bad.
  if (!read_pem(cert_path, "certificate", m.certificate, error) ||
      !read_pem(key_path, "key", m.key, error))
    return std::nullopt;
  return m;
}

}  // namespace quendral::server
