/*
 * Binds the serve options to one settings record and judges the result. add_settings_options must
 * run before the command line is parsed, and the record must outlive that parse, since parsing
 * writes straight into its fields. Limits on a single value are checked while parsing.
 * settings_problem covers what one option cannot show alone: a missing root, an unusable address
 * and options that depend on each other.
 */
#include "settings.h"

#include <unistd.h>

#include <algorithm>

#include "listen_address.h"

namespace quendral::server {

// capture_default_str takes the default shown in the help from the field as it stands at this
// call, so s must still hold its defaults here.
void add_settings_options(CLI::App& app, settings& s) {
  app.add_option("--root", s.root, "Storage root (created on first use)");
  app.add_option("--listen", s.listen, "Address and port to listen on, ADDR:PORT")
      ->capture_default_str();
  // 0 stays inside the range because it asks for the automatic count. An explicit number may go
  // past the automatic cap of 8, up to 64.
  app.add_option("--workers", s.workers, "Worker processes (default: cores, at most 8)")
      ->check(CLI::Range(0, 64));
  app.add_option("--protect", s.protect, "Tag protection rules, e.g. 'latest,release-*'");
  app.add_flag("--read-only", s.read_only, "Refuse every write with 405");
  app.add_flag("--blob-delete", s.blob_delete,
               "Let DELETE remove a blob that no manifest of the store names (default: 405)");
  app.add_option("--htpasswd", s.htpasswd, "htpasswd file of bcrypt hashes for Basic authentication");
  app.add_flag("--anonymous-pull", s.anonymous_pull, "Allow pulls without credentials");
  app.add_option("--tls-cert", s.tls_cert, "TLS certificate chain (PEM)");
  app.add_option("--tls-key", s.tls_key, "TLS private key (PEM)");
  app.add_option("--access-log", s.access_log, "Append one line per request to this file");
  app.add_option("--access-log-format", s.access_log_format,
                 "text (one line of fields) or json (one JSON object a line)")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  app.add_flag("--any-address", s.any_address,
               "Listen on a non-loopback address even without --htpasswd");
  app.add_option("--idle-timeout", s.idle_timeout, "Seconds before a silent connection is closed")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--header-timeout", s.header_timeout,
                 "Seconds a connection may take to send a request's headers")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--body-grace", s.body_grace,
                 "Seconds a request body may arrive before its rate is checked")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--body-min-rate", s.body_min_rate,
                 "Bytes a second a request body must average after the grace (0: no floor)")
      ->check(CLI::Range(0, 1 << 30))
      ->capture_default_str();
  app.add_option("--connection-limit", s.connection_limit, "Connections per worker")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  app.add_option("--connections-per-address", s.connections_per_address,
                 "Connections one client address may hold per worker (0: no limit)")
      ->check(CLI::Range(0, 100000))
      ->capture_default_str();
}

int effective_workers(const settings& s) {
  if (s.workers > 0) return s.workers;
  // sysconf gives -1 when it cannot tell, which the clamp turns into 1 worker; 16 cores give 8.
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(cores, 1L, 8L));
}

// The first problem found is the one reported, and the address must parse before its loopback flag
// can be read below.
std::string settings_problem(const settings& s) {
  if (s.root.empty()) return "no storage root given (--root)";
  auto address = parse_listen_address(s.listen);
  if (!address) return "cannot use listen address '" + s.listen + "': expected ADDR:PORT";
  // The two tests differ exactly when one file is named without the other.
  if (s.tls_cert.empty() != s.tls_key.empty()) return "--tls-cert and --tls-key go together";
  if (s.htpasswd.empty() && !s.any_address && !address->loopback)
    return "refusing to listen on " + s.listen +
           " without --htpasswd; pass --any-address to allow it";
  return {};
}

}  // namespace quendral::server
