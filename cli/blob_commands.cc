// blob put, blob get and blob rm.
#include "commands.h"
#include "file_io.h"
#include "output.h"
#include "terminal.h"
#include "upload.h"

#include <quendral/reg_storage.h>

#include <unistd.h>

#include <memory>
#include <vector>

namespace quendral::cli {

namespace {

struct blob_args {
  std::string file;
  std::string digest;
  std::string out;
};

void put_blob(const global_options& options, const std::string& file) {
  open_store(options);
  bool from_stdin = file == "-";
  // Standard input is duplicated, so unique_fd gets a descriptor of its own and never descriptor
  // 0.
  unique_fd fd = from_stdin ? unique_fd(::dup(STDIN_FILENO)) : open_for_reading(file);
  // -1 marks an unknown length, for standard input or when regular_file_size yields nothing; the
  // status text then leaves out the total.
  std::int64_t total = from_stdin ? -1 : regular_file_size(file).value_or(-1);
  status_line line(stderr_is_terminal());
  std::string digest = upload_stream(fd.get(), from_stdin ? "standard input" : file,
                                     std::nullopt, [&](std::int64_t sent) {
    if (!line.enabled()) return;
    std::string text = "uploading " + bar(sent, total, 30) + " " + human_bytes(sent);
    if (total >= 0) text += " / " + human_bytes(total);
    line.draw(text);
  });
  line.finish();
  print_line(digest);
}

void copy_fd(int from, int to, const std::string& from_name, const std::string& to_name) {
  std::vector<char> chunk(kChunkBytes);
  // Ends when read_some returns 0. Only the first n bytes are written, since a short read leaves
  // bytes of an earlier chunk behind them.
  while (std::size_t n = read_some(from, chunk, from_name)) {
    write_all(to, {chunk.data(), n}, to_name);
  }
}

void get_blob(const global_options& options, const blob_args& args) {
  open_existing_store(options);
  char path[4096];
  // check throws on a nonzero result, so path is opened only after the library has reported
  // success.
  check(reg_blob_get_filepath(args.digest.c_str(), path, sizeof path));
  unique_fd in = open_for_reading(path);
  if (args.out.empty() || args.out == "-") {
    copy_fd(in.get(), STDOUT_FILENO, args.digest, "standard output");
    return;
  }
  // commit comes last: when a read or write in copy_fd throws, it is not reached.
  pending_file out(args.out);
  copy_fd(in.get(), out.fd(), args.digest, args.out);
  out.commit();
}

}  // namespace

void add_blob_commands(command_table& table, CLI::App& app, const global_options& options) {
  CLI::App* blob = app.add_subcommand("blob", "Blobs of the store");
  blob->require_subcommand(1);
  // The actions run after this function has returned, so they share ownership of args, while
  // options is held by reference and must outlive them. One object can serve all three commands
  // because require_subcommand(1) lets a single one through, so get and rm both bind DIGEST to the
  // same field.
  auto args = std::make_shared<blob_args>();

  CLI::App* cmd = table.add(*blob, "put", "Upload a file as a blob and print its digest",
                            [&options, args] { put_blob(options, args->file); });
  cmd->add_option("FILE", args->file, "File to upload (- for standard input)")->required();

  cmd = table.add(*blob, "get", "Write a blob to a file or standard output",
                  [&options, args] { get_blob(options, *args); });
  cmd->add_option("DIGEST", args->digest, "Blob digest (sha256:...)")->required();
  cmd->add_option("OUT", args->out, "Output file (default: standard output)");

  cmd = table.add(*blob, "rm", "Delete a blob (manifests that name it are not looked at)",
                  [&options, args] {
                    open_store(options);
                    check(reg_blob_delete(args->digest.c_str()));
                  });
  cmd->add_option("DIGEST", args->digest, "Blob digest (sha256:...)")->required();
}

}  // namespace quendral::cli
