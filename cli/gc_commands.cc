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
#include <string>

namespace quendral::cli {

namespace {

// The two ages of a collection, in seconds.
struct gc_ages {
  std::int64_t upload_age = REG_GC_UPLOAD_AGE_DEFAULT;
  std::int64_t spare = REG_GC_SPARE_DEFAULT;
};

// "15 minutes", "2 minutes", "90 seconds".
std::string span(std::int64_t seconds) {
  if (seconds % 60 != 0) return std::to_string(seconds) + " seconds";
  std::int64_t minutes = seconds / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// Blobs that no manifest names stay when they were written within the spare
// window before the collection began, since a push may be about to name
// them: the result counts them in blobs_kept but not in blobs_reachable. A
// cancelled run stops before it has looked at every blob, so its counts tell
// nothing about them.
void tell_spared(const std::string& result, const gc_ages& ages) {
  json_doc doc = parse_library_json(result);
  yyjson_val* root = yyjson_doc_get_root(doc.get());
  if (root == nullptr || bool_member(root, "cancelled")) return;
  std::int64_t spared = int_member_or(root, "blobs_kept", 0) - int_member_or(root, "blobs_reachable", 0);
  if (spared <= 0) return;
  std::fprintf(stderr,
               "quendral gc: spared %lld blob%s that no manifest names, written in the last %s "
               "(a push may be about to name them)\n",
               static_cast<long long>(spared), spared == 1 ? "" : "s", span(ages.spare).c_str());
}

void collect(const global_options& options, bool dry_run, const gc_ages& ages) {
  open_store(options);
  warn_about_shared_mount(options.root, "gc");
  const char* doc = nullptr;
  {
    gc_watcher watcher(options.root, stderr_is_terminal());
    // An upload left open by a client must not hold maintenance off: the
    // run leaves uploads alone and spares the blobs they store, unless the
    // spare window is shorter than the default, which only a collection
    // that stops at uploads in progress keeps safe.
    unsigned opts = ages.spare >= REG_GC_SPARE_DEFAULT ? REG_GC_DURING_UPLOADS : 0u;
    doc = reg_gc_with_ages_json(dry_run ? 1 : 0, opts, ages.upload_age, ages.spare);
  }  // the watcher has drawn its last line
  std::string result = check(doc);
  print_document(result, options.pretty);
  tell_spared(result, ages);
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
  auto ages = std::make_shared<gc_ages>();
  CLI::App* gc = table.add(app, "gc", "Collect unreferenced blobs and stale uploads",
                           [&options, dry_run, ages] { collect(options, *dry_run, *ages); });
  gc->footer(
      "Blobs that no manifest names are removed, except those written within the spare window "
      "(--spare, 15 minutes) before the collection began: a push may be about to name them. "
      "Their number is told on stderr. Uploads untouched for the upload age (--upload-age, 15 "
      "minutes) count as abandoned and are removed; younger ones are left alone, and do not "
      "stop the collection unless --spare is below 900 seconds (a push half done may have "
      "stored its first blobs longer ago). Neither may be set below 120 seconds: a client "
      "still writing an upload touches it with every chunk, a server closes a connection "
      "silent for a minute (its --idle-timeout), and with no upload open a client sends its "
      "manifest within seconds of its last blob. Keep --upload-age above the server's "
      "--idle-timeout and --body-grace when those are raised.");
  gc->add_flag("--dry-run", *dry_run, "Count what would be removed, remove nothing");
  gc->add_option("--upload-age", ages->upload_age,
                 "Seconds after which an untouched upload is abandoned (at least 120)")
      ->check(CLI::Range(static_cast<std::int64_t>(REG_GC_UPLOAD_AGE_MIN),
                         static_cast<std::int64_t>(REG_GC_AGE_MAX)))
      ->capture_default_str();
  gc->add_option("--spare", ages->spare,
                 "Seconds before the collection within which unnamed blobs are kept (at least 120)")
      ->check(CLI::Range(static_cast<std::int64_t>(REG_GC_SPARE_MIN),
                         static_cast<std::int64_t>(REG_GC_AGE_MAX)))
      ->capture_default_str();
  gc->require_subcommand(0, 1);

  table.add(*gc, "status", "Progress of the collection running or last run", [&options] {
    open_existing_store(options);
    print_document(reg_gc_progress_json(), options.pretty);
  });
  table.add(*gc, "cancel", "Ask a running collection to stop",
            [&options] { cancel(options); });
}

}  // namespace quendral::cli
