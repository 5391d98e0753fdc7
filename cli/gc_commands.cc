// gc, gc status and gc cancel.
#include "commands.h"
#include "gc_watcher.h"
#include "json_doc.h"
#include "output.h"
#include "shared_mount.h"
#include "terminal.h"

#include <quendral/reg_storage.h>

#include <cstdio>
#include <memory>

namespace quendral::cli {

namespace {

// Blobs that no manifest names stay when they were written in the fifteen
// minutes before the collection began, since a push may be about to name
// them: the result counts them in blobs_kept but not in blobs_reachable. A
// cancelled run stops before it has looked at every blob, so its counts tell
// nothing about them.
void tell_spared(const std::string& result) {
  json_doc doc = parse_library_json(result);
  yyjson_val* root = yyjson_doc_get_root(doc.get());
  if (root == nullptr || bool_member(root, "cancelled")) return;
  std::int64_t spared = int_member_or(root, "blobs_kept", 0) - int_member_or(root, "blobs_reachable", 0);
  if (spared <= 0) return;
  std::fprintf(stderr,
               "quendral gc: spared %lld blob%s that no manifest names, written in the last 15 "
               "minutes (a push may be about to name them)\n",
               static_cast<long long>(spared), spared == 1 ? "" : "s");
}

void collect(const global_options& options, bool dry_run) {
  open_store(options);
  warn_about_shared_mount(options.root, "gc");
  const char* doc = nullptr;
  {
    gc_watcher watcher(options.root, stderr_is_terminal());
    // An upload left open by a client must not hold maintenance off: the
    // run leaves uploads alone and spares the blobs they store.
    doc = reg_gc_json_opts(dry_run ? 1 : 0, REG_GC_DURING_UPLOADS);
  }  // the watcher has drawn its last line
  std::string result = check(doc);
  print_document(result, options.pretty);
  tell_spared(result);
}

void cancel(const global_options& options) {
  open_existing_store(options);
  json_doc progress = parse_library_json(check(reg_gc_progress_json()));
  if (!bool_member(yyjson_doc_get_root(progress.get()), "running")) {
    print_line("no collection is running: nothing to cancel");
    return;
  }
  check(reg_gc_cancel());
  print_line("asked the running collection to stop");
}

}  // namespace

void add_gc_commands(command_table& table, CLI::App& app, const global_options& options) {
  auto dry_run = std::make_shared<bool>(false);
  CLI::App* gc = table.add(app, "gc", "Collect unreferenced blobs and stale uploads",
                           [&options, dry_run] { collect(options, *dry_run); });
  gc->footer(
      "Blobs that no manifest names are removed, except those written in the last 15 minutes: "
      "a push may be about to name them. Their number is told on stderr. Uploads untouched "
      "for 15 minutes count as abandoned and are removed; a younger one stops the collection.");
  gc->add_flag("--dry-run", *dry_run, "Count what would be removed, remove nothing");
  gc->require_subcommand(0, 1);

  table.add(*gc, "status", "Progress of the collection running or last run", [&options] {
    open_existing_store(options);
    print_document(reg_gc_progress_json(), options.pretty);
  });
  table.add(*gc, "cancel", "Ask a running collection to stop",
            [&options] { cancel(options); });
}

}  // namespace quendral::cli
