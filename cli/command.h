// The frame every command runs in: the global options, the store they open,
// and the one way a command fails (a message that main prints on stderr,
// prefixed with the command's name).
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quendral::cli {

struct global_options {
  std::string root = "quendral-data";
  std::string protect;
  bool pretty = false;
};

// A failure of the command; what() is the message shown to the user.
class command_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message);
// A failure of what the user asked for (settings that cannot work together):
// the same message, exit status 2 instead of 1.
class usage_error : public command_error {
 public:
  using command_error::command_error;
};
[[noreturn]] void fail_usage(const std::string& message);
// Fails with the library's last error message.
[[noreturn]] void fail_library();
// Passes 0 through and fails with the library's message otherwise.
void check(int rc);
// Passes a document through and fails with the library's message on NULL.
const char* check(const char* document);

// Sets this invocation's protection rules and opens the store, creating it
// when the root holds none: for the commands that write.
void open_store(const global_options& options);
// The same for the commands that only read: they fail on a root that holds
// no store instead of creating one.
void open_existing_store(const global_options& options);

// Refuses an option value that is not a whole number with "not a number".
CLI::Validator whole_number();

// The message for a command line that names a command the program lacks,
// with the commands there are; empty when the parse failed otherwise.
std::string unknown_command_message(const CLI::App& app);

// The commands of the program and the action each one runs once the command
// line has been parsed.
class command_table {
 public:
  using action = std::function<void()>;

  // Registers a subcommand of parent named name; run is called when it is the
  // innermost command given.
  CLI::App* add(CLI::App& parent, const std::string& name,
                const std::string& description, action run);

  // Runs the innermost command that was given; returns the exit status.
  int run_selected() const;

 private:
  struct entry {
    CLI::App* app;
    std::string full_name;
    action run;
  };
  std::vector<entry> entries_;
};

}  // namespace quendral::cli
