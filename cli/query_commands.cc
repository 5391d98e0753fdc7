// init, stats, catalog, tags, referrers and used-by.
#include "commands.h"
#include "listing.h"
#include "file_io.h"
#include "output.h"

#include <quendral/reg_storage.h>

#include <climits>
#include <cstdio>
#include <memory>

namespace quendral::cli {

namespace {

struct referrers_args {
  std::string repo;
  std::string digest;
  std::string artifact_type;
};

void print_referrers(const global_options& options, const referrers_args& args) {
  if (args.digest.empty())
    fail_usage("give the repository and the subject's digest: quendral referrers REPOSITORY "
               "DIGEST (the manifests that use a digest as config, layer or child: quendral "
               "used-by DIGEST)");
  open_existing_store(options);
  print_document(check(reg_manifest_referrers_json(args.repo.c_str(), args.digest.c_str(),
                                                   args.artifact_type.c_str())),
                 options.pretty);
}

struct listing_args {
  bool catalog = true;
  std::string repo;
  int n = 0;
  std::string last;
};

void add_paging_options(CLI::App* cmd, listing_args& args, const char* noun) {
  cmd->add_option("-n", args.n, std::string("Print one page of at most N ") + noun)
      ->check(whole_number())
      ->check(CLI::Range(1, INT_MAX));
  cmd->add_option("--last", args.last, std::string("Start after this ") + noun + " name");
}

// The library lists no tags for a repository that is missing, as for one
// whose tags are all deleted; it tells the two apart itself.
bool repository_exists(const std::string& repo) {
  int known = reg_repo_exists(repo.c_str());
  if (known < 0) fail_library();
  return known == 1;
}

void run_listing(const global_options& options, const listing_args& args) {
  open_existing_store(options);
  listing what{args.catalog, args.repo};
  page p = args.n == 0 ? page{whole_listing(what, args.last), false, {}} : fetch_page(what, args.n, args.last);
  // The name is valid by now: the library refuses the others.
  if (!what.is_catalog() && !repository_exists(what.repo)) {
    fail("repository not found: " + what.repo);
  }
  print_document(p.document, options.pretty);
  if (p.has_more) std::fprintf(stderr, "more follow: --last %s\n", p.last.c_str());
}

}  // namespace

void add_query_commands(command_table& table, CLI::App& app, const global_options& options) {
  auto init_root = std::make_shared<std::string>();
  CLI::App* cmd = table.add(
      app, "init", "Create the store (import and the commands that write also do)",
      [&options, init_root] {
        global_options at = options;
        if (!init_root->empty()) at.root = *init_root;
        open_store(at);
        print_line("store ready: " + at.root);
      });
  cmd->add_option("DIR", *init_root, "Storage root (default: the --root option)");
  table.add(app, "stats", "Counts and byte totals of the store", [&options] {
    open_existing_store(options);
    print_document(check(reg_storage_get_stats_json()), options.pretty);
  });

  auto catalog = std::make_shared<listing_args>();
  cmd = table.add(app, "catalog", "List the repositories", [&options, catalog] {
    run_listing(options, *catalog);
  });
  add_paging_options(cmd, *catalog, "repository");

  auto tags = std::make_shared<listing_args>();
  tags->catalog = false;
  cmd = table.add(app, "tags", "List the tags of a repository", [&options, tags] {
    run_listing(options, *tags);
  });
  cmd->add_option("REPO", tags->repo, "Repository")->required();
  add_paging_options(cmd, *tags, "tag");

  // The OCI referrers query, the one the registry API answers: manifests
  // whose "subject" is the digest.
  auto subject = std::make_shared<referrers_args>();
  cmd = table.add(app, "referrers",
                  "The manifests of a repository whose subject is a digest (signatures, SBOMs, "
                  "attestations), as the registry's referrers API answers",
                  [&options, subject] { print_referrers(options, *subject); });
  cmd->add_option("REPOSITORY", subject->repo, "Repository of the subject")->required();
  // Not required by the parser, so that the old form (a digest alone) is
  // answered with what to type instead.
  cmd->add_option("DIGEST", subject->digest, "Subject digest (sha256:...)");
  cmd->add_option("--artifact-type", subject->artifact_type,
                  "Only the referrers of this artifact type");
  cmd->footer("The manifests that use a digest as their config, a layer or a child, in any "
              "repository, are `quendral used-by DIGEST`.");

  // What the library calls its referrers: every manifest of the store that
  // names the digest as config, layer or child.
  auto digest = std::make_shared<std::string>();
  cmd = table.add(app, "used-by",
                  "The manifests, in any repository, that use a digest as their config, a layer "
                  "or a child manifest, as an image index",
                  [&options, digest] {
                    open_existing_store(options);
                    print_document(check(reg_referrers_json(digest->c_str())), options.pretty);
                  });
  cmd->add_option("DIGEST", *digest, "Digest of a blob or manifest (sha256:...)")->required();
  cmd->footer("The OCI referrers of a manifest (the manifests whose subject it is) are "
              "`quendral referrers REPOSITORY DIGEST`.");
}

}  // namespace quendral::cli
