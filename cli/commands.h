// Each family of commands registers itself on the program's command line.
#pragma once

#include "command.h"

namespace quendral::cli {

// Each function takes the command table, the CLI11 app that receives the commands and the global
// options; the gc commands keep a reference to those options in their callbacks, so the object
// must live until the chosen command has run.
void add_query_commands(command_table& table, CLI::App& app, const global_options& options);
void add_manifest_commands(command_table& table, CLI::App& app, const global_options& options);
void add_blob_commands(command_table& table, CLI::App& app, const global_options& options);
void add_gc_commands(command_table& table, CLI::App& app, const global_options& options);
void add_retention_command(command_table& table, CLI::App& app, const global_options& options);
void add_layout_commands(command_table& table, CLI::App& app, const global_options& options);
void add_serve_command(command_table& table, CLI::App& app, const global_options& options);

}  // namespace quendral::cli
