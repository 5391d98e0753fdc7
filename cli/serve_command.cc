// serve: the registry server over the store (its code lives in server/).
#include "commands.h"

#include <memory>

#include "serve.h"
#include "shared_mount.h"

namespace quendral::cli {

void add_serve_command(command_table& table, CLI::App& app, const global_options& options) {
  auto config = std::make_shared<server::settings>();
  CLI::App* serve = table.add(app, "serve", "Serve the store over the OCI distribution protocol",
                              [&options, config] {
                                if (config->root.empty()) config->root = options.root;
                                if (config->protect.empty()) config->protect = options.protect;
                                warn_about_shared_mount(config->root, "serve");
                                std::string problem = server::serve(*config);
                                if (!problem.empty()) fail(problem);
                              });
  server::add_settings_options(*serve, *config);
  // Only the program's own options read a config file; the serve settings
  // are its [serve] section (root and protect may also stand at the top).
  app.set_config("--config", "", "Read settings from a TOML/INI file (serve: its [serve] section)");
}

}  // namespace quendral::cli
