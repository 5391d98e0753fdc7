/*
 * Turns the parsed command line into one action and an exit status. Commands are registered in a
 * table, which later runs the innermost one parsed. Helpers called by an action report failure by
 * throwing, and the table turns the exception into a line on stderr and a status.
 */
#include "command.h"

#include "file_io.h"

#include <quendral/reg_storage.h>

#include <cstdio>

namespace quendral::cli {

namespace {

// Climbs the parents but stops below the top-level app, so put under blob gives "blob put" without
// the program's name.
std::string full_name_of(const CLI::App& app) {
  std::string name = app.get_name();
  for (const CLI::App* p = app.get_parent(); p != nullptr && p->get_parent() != nullptr;
       p = p->get_parent()) {
    name = p->get_name() + " " + name;
  }
  return name;
}

}  // namespace

void fail(const std::string& message) { throw command_error(message); }

void fail_usage(const std::string& message) { throw usage_error(message); }

void fail_library() { fail(reg_storage_last_error()); }

void check(int rc) {
  if (rc != 0) fail_library();
}

const char* check(const char* document) {
  if (document == nullptr) fail_library();
  return document;
}

void open_store(const global_options& options) {
  reg_tag_protection_set(options.protect.c_str());
  check(reg_storage_init(options.root.c_str()));
}

void open_existing_store(const global_options& options) {
  const std::string& root = options.root;
  // An empty root skips this test and goes straight to reg_storage_init. Otherwise both
  // directories must exist, or the command fails before anything is created.
  if (!root.empty() && !(is_dir(root + "/repositories") && is_dir(root + "/blobs"))) {
    fail("no store at " + root + " (create one with `quendral init " + root + "`)");
  }
  open_store(options);
}

CLI::Validator whole_number() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // One leading sign is skipped and at least one digit must follow: "-5" passes, "-" and ""
        // do not. The size of the number is not checked here.
        std::size_t digits = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
        bool ok = text.size() > digits &&
                  text.find_first_not_of("0123456789", digits) == std::string::npos;
        return ok ? std::string() : "not a number: " + text;
      },
      "");
}

std::string unknown_command_message(const CLI::App& app) {
  const CLI::App* level = &app;
  while (!level->get_subcommands().empty()) level = level->get_subcommands().front();
  // With a filter get_subcommands lists the registered commands; without one, as in the loop
  // above, only those parsed.
  auto known = level->get_subcommands([](const CLI::App*) { return true; });
  std::vector<std::string> rest = app.remaining(true);
  // A leftover starting with '-' is an option, not a command name, so the empty result leaves the
  // message to the caller.
  if (known.empty() || rest.empty() || rest.front().starts_with('-')) return {};
  std::string prefix = level == &app ? "quendral" : "quendral " + full_name_of(*level);
  std::string text = prefix + ": unknown command '" + rest.front() + "'\ncommands:";
  for (const CLI::App* c : known) text += " " + c->get_name();
  return text + "\nRun " + prefix + " --help for more information.";
}

CLI::App* command_table::add(CLI::App& parent, const std::string& name,
                             const std::string& description, action run) {
  CLI::App* app = parent.add_subcommand(name, description);
  // The name is built now, so parent must already hang below its own parent.
  entries_.push_back({app, full_name_of(*app), std::move(run)});
  return app;
}

int command_table::run_selected() const {
  // Entries are registered parents first, so the last parsed one is the
  // innermost command.
  const entry* selected = nullptr;
  for (const entry& e : entries_) {
    if (e.app->parsed()) selected = &e;
  }
  if (selected == nullptr) return 2;
  try {
    selected->run();
  } catch (const command_error& e) {
    std::fprintf(stderr, "quendral %s: %s\n", selected->full_name.c_str(), e.what());
    // usage_error arrives here through its base class; the cast tells status 2 from 1.
    return dynamic_cast<const usage_error*>(&e) != nullptr ? 2 : 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quendral %s: out of memory\n", selected->full_name.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quendral %s: %s\n", selected->full_name.c_str(), e.what());
    return 1;
  }
  // Buffered output may fail only when flushed, and ferror also catches an earlier failed write,
  // so lost output does not end in status 0.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "quendral %s: cannot write the output\n", selected->full_name.c_str());
    return 1;
  }
  return 0;
}

}  // namespace quendral::cli
