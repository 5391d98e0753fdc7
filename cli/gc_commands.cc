// gc, gc status and gc cancel.
#include "commands.h"
#include "gc_watcher.h"
#include "output.h"
#include "terminal.h"

#include <quendral/reg_storage.h>

#include <memory>

namespace quendral::cli {

namespace {

void collect(const global_options& options, bool dry_run) {
  open_store(options);
  const char* doc = nullptr;
  {
    gc_watcher watcher(options.root, stderr_is_terminal());
    doc = reg_gc_json(dry_run ? 1 : 0);
  }  // the watcher has drawn its last line
  print_document(check(doc), options.pretty);
}

}  // namespace

void add_gc_commands(command_table& table, CLI::App& app, const global_options& options) {
  auto dry_run = std::make_shared<bool>(false);
  CLI::App* gc = table.add(app, "gc", "Collect unreferenced blobs and stale uploads",
                           [&options, dry_run] { collect(options, *dry_run); });
  gc->add_flag("--dry-run", *dry_run, "Count what would be removed, remove nothing");
  gc->require_subcommand(0, 1);

  table.add(*gc, "status", "Progress of the collection running or last run", [&options] {
    open_store(options);
    print_document(reg_gc_progress_json(), options.pretty);
  });
  table.add(*gc, "cancel", "Ask a running collection to stop", [&options] {
    open_store(options);
    check(reg_gc_cancel());
  });
}

}  // namespace quendral::cli
