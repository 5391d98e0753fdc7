// Runs one library call on a store and prints "<result>\t<message>\t<id>":
// the message when the call failed, the upload id after a start. The
// permission tests run it as a user that may not write where they say.
//   permission_probe <root> <operation> [arguments...]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <quendral/reg_storage.h>

namespace {

std::string file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int call(int argc, char** argv, std::string& id) {
  std::string op = argv[2];
  auto arg = [&](int i) { return i < argc ? argv[i] : ""; };
  char digest[72];
  if (op == "init") return 0;
  if (op == "start") {
    char uuid[37] = "";
    int rc = reg_blob_start_upload(uuid);
    id = uuid;
    return rc;
  }
  if (op == "append") {
    std::string data = arg(4);
    return reg_blob_append_chunk(arg(3), data.data(), data.size());
  }
  if (op == "cancel") return reg_blob_cancel_upload(arg(3));
  if (op == "finish") return reg_blob_finish_upload(arg(3), arg(4), digest);
  if (op == "blob-delete") return reg_blob_delete(arg(3));
  if (op == "put") {
    std::string body = file_text(arg(5));
    return reg_manifest_put(arg(3), arg(4), body.data(), body.size(), nullptr, digest);
  }
  if (op == "delete") return reg_manifest_delete(arg(3), arg(4));
  if (op == "repo-delete") return reg_repo_delete(arg(3));
  if (op == "gc-cancel") return reg_gc_cancel();
  if (op == "gc") return reg_gc_json(0) == nullptr ? -1 : 0;
  std::fprintf(stderr, "unknown operation %s\n", op.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: permission_probe <root> <operation> [arguments...]\n");
    return 2;
  }
  std::string id;
  int rc = reg_storage_init(argv[1]);
  if (rc == 0) rc = call(argc, argv, id);
  std::printf("%d\t%s\t%s\n", rc, rc == 0 ? "" : reg_storage_last_error(), id.c_str());
  return 0;
}
