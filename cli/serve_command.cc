// serve: the registry server over the store (its code lives in server/).
#include "commands.h"

#include <cstdio>
#include <memory>

#include "serve.h"
#include "shared_mount.h"

namespace quendral::cli {

namespace {

void check_serve_settings(const server::settings& config) {
  // A non-empty string is the problem found; an empty one means the settings passed.
  if (std::string problem = server::check_settings(config); !problem.empty()) fail(problem);
  int workers = server::effective_workers(config);
  // The string built for the htpasswd text is a temporary that lives until the end of this whole
  // call, so its c_str() stays valid while printf reads it.
  std::printf("quendral serve: the settings are usable: root %s, listen %s, %d worker%s, %s, %s%s\n",
              config.root.c_str(), config.listen.c_str(), workers, workers == 1 ? "" : "s",
              config.htpasswd.empty() ? "no users" : ("users from " + config.htpasswd).c_str(),
              config.tls_cert.empty() ? "no TLS" : "TLS", config.read_only ? ", read-only" : "");
}

}  // namespace

void add_serve_command(command_table& table, CLI::App& app, const global_options& options) {
  auto config = std::make_shared<server::settings>();
  auto check_only = std::make_shared<bool>(false);
  CLI::App* serve = table.add(app, "serve", "Serve the store over the OCI distribution protocol",
                              [&options, config, check_only] {
                                // The fallback to the global options happens inside the callback,
                                // when parsing has filled them in; a value given for serve itself
                                // wins.
                                if (config->root.empty()) config->root = options.root;
                                if (config->protect.empty()) config->protect = options.protect;
                                // Leaves before the mount warning and before the server starts,
                                // but after the fallbacks, so the check sees the same root and
                                // protection rules that serving would use.
                                if (*check_only) return check_serve_settings(*config);
                                warn_about_shared_mount(config->root, "serve");
                                // serve reports failure through its return value; an empty string
                                // ends the command normally.
                                std::string problem = server::serve(*config);
                                if (!problem.empty()) fail(problem);
                              });
  server::add_settings_options(*serve, *config);
  // Not configurable, so the flag counts only on the command line and a configuration file cannot
  // turn serving into a mere check.
  serve->add_flag("--check-config", *check_only,
                  "Check the settings, the configuration file, the htpasswd and TLS files, "
                  "say what the server would use, and exit without serving")
      ->configurable(false);
}

}  // namespace quendral::cli
