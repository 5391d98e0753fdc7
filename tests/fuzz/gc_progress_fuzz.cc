// Progress files through reg_gc_progress_json: the input is written as
// <root>/_gc/progress.json, fresh, and the report must still be one compact
// JSON object with the ten progress members, in order and of their types.
#include <yyjson.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <quendral/reg_storage.h>

#include "fuzz/fuzz_support.h"

namespace {

using quendral_fuzz::check;

enum class kind { boolean, string, integer };

struct member {
  const char* key;
  kind type;
};

// The order matters, because check_report walks this table and the report in step; a member added
// to the report needs its row here at the same position.
constexpr member kMembers[] = {
    {"running", kind::boolean},       {"phase", kind::string},
    {"blobs_scanned", kind::integer}, {"blobs_total", kind::integer},
    {"blobs_deleted", kind::integer}, {"bytes_freed", kind::integer},
    {"dry_run", kind::boolean},       {"started_unix", kind::integer},
    {"elapsed_ms", kind::integer},    {"cancelled", kind::boolean},
};

bool has_type(yyjson_val* v, kind type) {
  switch (type) {
    case kind::boolean:
      return yyjson_is_bool(v);
    case kind::string:
      // The length is in bytes, so a string of 15 passes and one of 16 fails; "phase" is the only
      // member this applies to.
      return yyjson_is_str(v) && yyjson_get_len(v) <= 15;
    case kind::integer:
      // True for signed and unsigned integers but not for reals, so 5 and -5 pass while 5.0 fails.
      return yyjson_is_int(v);
  }
  return false;
}

void check_report(const char* report) {
  check(report != nullptr, "the progress report is never NULL");
  std::size_t len = std::strlen(report);
  // At most 511 characters, which leaves the last byte for the NUL.
  check(len < 512, "the report fits its 512-byte buffer");
  yyjson_doc* doc = yyjson_read(report, len, 0);
  check(doc != nullptr, "the report is valid JSON");
  yyjson_val* root = yyjson_doc_get_root(doc);
  // The size counts repeated keys too, so a duplicate cannot slip in, and the loop below finds a
  // key for each row.
  check(yyjson_is_obj(root) && yyjson_obj_size(root) == std::size(kMembers),
        "the report is an object of ten members");
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  for (const member& m : kMembers) {
    yyjson_val* key = yyjson_obj_iter_next(&it);
    check(yyjson_equals_str(key, m.key), "the members come in their order");
    check(has_type(yyjson_obj_iter_get_val(key), m.type), "each member has its type");
  }
  yyjson_doc_free(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quendral_fuzz::fuzz_store store(1000000);
  // Initialised after the store, whose root it needs; both are built once, on the first input, and
  // reused by later ones.
  static const std::string progress = store.root() + "/_gc/progress.json";
  quendral_test::write_text(progress, std::string_view(reinterpret_cast<const char*>(data), size));
  check_report(reg_gc_progress_json());
  return 0;
}
