// The configuration file that `quendral --config FILE` reads, strictly: a
// small part of TOML (comments, `[section]` headers, and `key = value` with a
// string, an integer or true/false). A section is named after a command
// ("[serve]"), and its keys are that command's long options spelled exactly
// as on the command line, without the dashes (`read-only = true`); keys
// before the first header are the program's own (`root`, `protect`). A line
// that does not parse, a key that no option has, a key set twice, or a value
// of the wrong type stops the program with the file, the line and what is
// wrong (exit status 2). Options given on the command line win over the file.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace quendral::cli {

// One `key = value` of the file, its value already checked for its form.
struct config_entry {
  enum class kind { string, integer, boolean };
  int line = 0;
  std::string section;  // empty before the first header
  std::string key;
  kind type = kind::string;
  std::string value;    // the string's text, the integer's digits, "true" or "false"
};

// Parses the text of a file named name (for the messages); throws
// CLI::ConfigError "NAME:LINE: what is wrong" on a line that does not parse
// or a key set twice in one section.
std::vector<config_entry> parse_config_text(const std::string& name, const std::string& text);

// Gives app the --config option, read with the rules above.
void add_config_option(CLI::App& app);

}  // namespace quendral::cli
