// get, rm and rm-repo.
#include "commands.h"
#include "output.h"

#include <quendral/reg_storage.h>

#include <cstdio>
#include <memory>

namespace quendral::cli {

namespace {

// Used by both get and rm, each with its own instance; only get offers the verbose flag.
struct manifest_args {
  std::string repo;
  std::string reference;
  bool verbose = false;
};

void get_manifest(const global_options& options, const manifest_args& args) {
  open_existing_store(options);
  char content_type[128];
  char digest[REG_DIGEST_SIZE];
  // The library fills content_type and digest as it returns the body, so they may be read only
  // after check has passed.
  std::string body =
      check(reg_manifest_get(args.repo.c_str(), args.reference.c_str(), content_type, digest));
  // Goes to stderr so that stdout carries the manifest alone and can be piped or hashed.
  if (args.verbose) std::fprintf(stderr, "Content-Type: %s\nDigest: %s\n", content_type, digest);
  // The body exactly as stored, so that it hashes to its digest.
  if (options.pretty) {
    // Indenting changes the bytes, so output in this form generally no longer hashes to the
    // digest.
    print_document(body, true);
  } else {
    print_raw(body);
  }
}

// CLI11 fills positionals in the order they are added, so REPO has to be registered before REF:
// "get app v1" reads v1 of app.
void add_repo_and_reference(CLI::App* cmd, manifest_args& args) {
  cmd->add_option("REPO", args.repo, "Repository")->required();
  cmd->add_option("REF", args.reference, "Tag, or digest reference (sha256:...)")->required();
}

}  // namespace

void add_manifest_commands(command_table& table, CLI::App& app, const global_options& options) {
  // The fields are bound now but filled during parsing, after this function has returned; the
  // pointer captured by the callback keeps them alive until the command runs.
  auto get = std::make_shared<manifest_args>();
  CLI::App* cmd = table.add(app, "get", "Print a manifest body", [&options, get] {
    get_manifest(options, *get);
  });
  add_repo_and_reference(cmd, *get);
  cmd->add_flag("-v,--verbose", get->verbose, "Also print its content type and digest on stderr");

  auto rm = std::make_shared<manifest_args>();
  cmd = table.add(app, "rm", "Delete a tag, or a manifest by digest", [&options, rm] {
    // The store is opened inside the callback and not at registration, because options.root is
    // known only after parsing.
    open_store(options);
    check(reg_manifest_delete(rm->repo.c_str(), rm->reference.c_str()));
  });
  add_repo_and_reference(cmd, *rm);

  auto repo = std::make_shared<std::string>();
  cmd = table.add(app, "rm-repo", "Delete a repository (protected tags stay)",
                  [&options, repo] {
                    open_store(options);
                    check(reg_repo_delete(repo->c_str()));
                  });
  cmd->add_option("REPO", *repo, "Repository")->required();
}

}  // namespace quendral::cli
