// Everything an operator sets for `quendral serve`, from the command line or
// a config file, in one record the rest of the server reads.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace quendral::server {

struct settings {
  std::string root;                        // storage root
  std::string listen = "127.0.0.1:5000";   // ADDR:PORT; port 0 picks a free one
  int workers = 0;                         // processes; 0: one per core, at most 8
  std::string protect;                     // tag protection rules
  bool read_only = false;                  // every write answers 405
  bool blob_delete = false;                // DELETE of a blob no manifest names; else 405
  std::string htpasswd;                    // bcrypt htpasswd file; empty: no authentication
  bool anonymous_pull = false;             // pulls need no user even with htpasswd
  std::string tls_cert, tls_key;           // PEM files; both or neither
  std::string access_log;                  // file for one line per request; empty: none
  std::string access_log_format = "text";  // "text" or "json"
  bool any_address = false;                // allow a non-loopback address without htpasswd
  int idle_timeout = 60;                   // seconds a connection may stay silent
  int header_timeout = 30;                 // seconds to send a request's headers
  int body_grace = 60;                     // seconds before a body's rate is checked
  int body_min_rate = 1024;                // bytes a second a body averages at least; 0: any
  int connection_limit = 256;              // connections per worker
  int connections_per_address = 0;        // connections per client address and worker; 0: any
  int drain_seconds = 10;                  // time in-flight requests get on shutdown
};

// Declares the serve options on app (the serve subcommand), bound to s.
void add_settings_options(CLI::App& app, settings& s);

// The worker count to run: the setting, or the number of cores up to 8.
int effective_workers(const settings& s);

// Refuses inconsistent settings with a message for the operator; empty when
// they can be used.
std::string settings_problem(const settings& s);

}  // namespace quendral::server
