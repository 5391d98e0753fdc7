// quendral: operate a registry store from the shell.
#include "commands.h"
#include "config_file.h"

#include <cstdio>

#include "quendral_version.h"

// Registers the global options and all commands, parses the command line, and only then runs the
// selected command, so options are filled in by that time. Usage errors return 2; otherwise the
// result is that of run_selected.
int main(int argc, char** argv) {
  using namespace quendral::cli;
  global_options options;
  CLI::App app("Operate a quendral registry store: listings, manifests, blobs, garbage "
               "collection, retention, and OCI image layouts in and out.",
               "quendral");
  // CLI11 copies these defaults into an option when it is created, so this has to precede the
  // add_option calls.
  app.option_defaults()->always_capture_default();
  app.add_option("--root", options.root, "Storage root; the commands that write create a store there");
  app.add_option("--protect", options.protect,
                 "Tag protection rules for this invocation, e.g. 'latest,release-*'");
  app.add_flag("--pretty", options.pretty, "Indent the JSON documents");
  app.set_version_flag("--version", std::string("quendral ") + QUENDRAL_VERSION,
                       "Print the version and exit");
  // Lets global options follow the command name, as in "quendral get --pretty app v1". Subcommands
  // inherit the setting on creation, so it is set before they are added.
  app.fallthrough();
  app.require_subcommand(1);

  command_table table;
  add_query_commands(table, app, options);
  add_manifest_commands(table, app, options);
  add_blob_commands(table, app, options);
  add_gc_commands(table, app, options);
  add_retention_command(table, app, options);
  add_layout_commands(table, app, options);
  add_serve_command(table, app, options);
  add_config_option(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (std::string unknown = unknown_command_message(app); !unknown.empty()) {
      std::fprintf(stderr, "%s\n", unknown.c_str());
      return 2;
    }
    // CLI11 reports --help and --version as parse errors with code 0; exit prints their text and
    // they stay a success, while all other codes become 2.
    int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  return table.run_selected();
}
