// retention: delete old tags across the store.
#include "commands.h"
#include "output.h"
#include "retention_all.h"

#include <climits>
#include <cstdio>
#include <memory>

namespace quendral::cli {

namespace {

// What the option parser fills in: the policy handed to the library pass, and whether the listing
// must be complete.
struct retention_args {
  retention_policy policy;
  bool all = false;
};

void run_retention(const global_options& options, const retention_args& args) {
  // With both rules at zero there is nothing to select by, so this returns before the store is
  // opened, and without an error.
  if (args.policy.keep <= 0 && args.policy.days <= 0) {
    std::fprintf(stderr, "quendral retention: no rule given (--keep N or --days D): nothing to do\n");
    return;
  }
  open_store(options);
  if (args.all) {
    // The protection rules go along because the gathering replaces them between its dry runs and
    // has to put them back before the real pass.
    print_document(retention_listing_all(args.policy, options.protect), options.pretty);
    return;
  }
  bool truncated = false;
  std::string doc = retention_pass(args.policy, truncated);
  print_document(doc, options.pretty);
  if (truncated) {
    // The notice goes to stderr so that stdout holds just the JSON document.
    std::fprintf(stderr, "the list of deleted tags was cut; --all lists every one\n");
  }
}

}  // namespace

void add_retention_command(command_table& table, CLI::App& app, const global_options& options) {
  // The options write into this object during parsing and the callback reads it later, so the
  // callback's shared copy keeps it alive after this function returns.
  auto args = std::make_shared<retention_args>();
  CLI::App* cmd = table.add(app, "retention", "Delete old tags across the store",
                            [&options, args] { run_retention(options, *args); });
  // Zero passes the range check and equals leaving the option out.
  cmd->add_option("--keep", args->policy.keep,
                  "Delete all but the N newest tags of each repository (0: no count rule)")
      ->check(whole_number())
      ->check(CLI::Range(0, INT_MAX));
  cmd->add_option("--days", args->policy.days, "Delete tags at least D days old (0: no age rule)")
      ->check(whole_number())
      ->check(CLI::Range(0, INT_MAX));
  cmd->add_flag("--include-latest", args->policy.include_latest,
                "Let the tag latest be deleted like any other");
  cmd->add_flag("--dry-run", args->policy.dry_run, "Report what would be deleted, delete nothing");
  cmd->add_flag("--all", args->all, "List every deleted tag, even past the 500 of one document");
}

}  // namespace quendral::cli
