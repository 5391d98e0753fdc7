/*
 * Reads and writes the files of an OCI image layout: the oci-layout marker, index.json and the
 * paths of blobs. Descriptors pass between JSON and the descriptor struct here, and referenced
 * turns a manifest into the list of what it points to, which import and export walk. Reading
 * starts with the marker's version; for writing, prepare_for_writing comes first, then the blobs,
 * and add_to_index last. Digests are checked for form before they become part of a file name.
 */
#include "oci_layout.h"

#include "command.h"
#include "file_io.h"
#include "json_doc.h"

namespace quendral::cli {

namespace {

constexpr std::string_view kLayoutFile = "oci-layout";
constexpr std::string_view kIndexFile = "index.json";
constexpr std::string_view kLayoutVersion = "1.0.0";
// 64 << 20 is 67108864 bytes, the most that is read of an index.json.
constexpr std::int64_t kIndexMax = 64 << 20;

json_doc read_json_file(const std::string& path, std::int64_t max_bytes) {
  // The text is a temporary that dies with this statement; yyjson copies what it needs, so the
  // document stays valid.
  json_doc doc = parse_json(read_small_file(path, max_bytes));
  if (!doc || !yyjson_is_obj(yyjson_doc_get_root(doc.get()))) {
    fail(path + " is not a JSON object");
  }
  return doc;
}

yyjson_mut_val* descriptor_json(yyjson_mut_doc* doc, const descriptor& d) {
  yyjson_mut_val* v = yyjson_mut_obj(doc);
  if (!d.media_type.empty()) yyjson_mut_obj_add_strcpy(doc, v, "mediaType", d.media_type.c_str());
  yyjson_mut_obj_add_strcpy(doc, v, "digest", d.digest.c_str());
  yyjson_mut_obj_add_int(doc, v, "size", d.size);
  // annotations is left out altogether for an unnamed descriptor, so that replaced_by finds no
  // name on it later.
  if (!d.ref_name.empty()) {
    yyjson_mut_val* annotations = yyjson_mut_obj_add_obj(doc, v, "annotations");
    yyjson_mut_obj_add_strcpy(doc, annotations, kRefNameKey, d.ref_name.c_str());
  }
  return v;
}

// Whether an existing index.json entry gives way to d.
bool replaced_by(yyjson_val* entry, const descriptor& d) {
  std::optional<std::string> name = string_member(yyjson_obj_get(entry, "annotations"), kRefNameKey);
  // A named descriptor displaces entries of the same name whatever their digest: exporting app:v1
  // again after it changed drops the old "v1" entry.
  if (!d.ref_name.empty()) return name == d.ref_name;
  // An unnamed one displaces only an unnamed entry with the same digest, so exporting by digest
  // leaves a "v1" entry for that image alone.
  return !name && string_member(entry, "digest") == d.digest;
}

}  // namespace

bool digest_well_formed(std::string_view digest) {
  constexpr std::string_view prefix = "sha256:";
  if (digest.size() != REG_DIGEST_LENGTH || !digest.starts_with(prefix)) return false;
  for (char c : digest.substr(prefix.size())) {
    // Upper-case hex is refused, so a digest has a single spelling and plain string comparison is
    // enough. The rest can hold no slash or dot either, which matters to blob_path.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<descriptor> read_descriptor(yyjson_val* value) {
  descriptor d;
  d.digest = string_member(value, "digest").value_or("");
  // Only the digest is mandatory. The lookup above is harmless on a non-object, which yields an
  // empty digest.
  if (!yyjson_is_obj(value) || !digest_well_formed(d.digest)) return std::nullopt;
  d.media_type = string_member(value, "mediaType").value_or("");
  // -1 marks a size that is absent or not a non-negative integer; the importer then skips its size
  // comparison.
  d.size = size_member(value, "size").value_or(-1);
  d.ref_name = string_member(yyjson_obj_get(value, "annotations"), kRefNameKey).value_or("");
  return d;
}

namespace {

void add_descriptor(std::vector<descriptor>& out, yyjson_val* value) {
  // Values that are not descriptors with a sha256 digest are passed over silently here, whereas
  // read_index fails on them.
  if (std::optional<descriptor> d = read_descriptor(value)) out.push_back(std::move(*d));
}

void add_descriptors(std::vector<descriptor>& out, yyjson_val* array) {
  std::size_t i, max;
  yyjson_val* entry;
  yyjson_arr_foreach(array, i, max, entry) { add_descriptor(out, entry); }
}

}  // namespace

manifest_refs referenced(yyjson_val* root) {
  manifest_refs out;
  if (!yyjson_is_obj(root)) return out;
  // The mere presence of "manifests" makes it an index, even when the array is empty; config and
  // layers are then not looked at.
  if (yyjson_val* manifests = yyjson_obj_get(root, "manifests")) {
    out.is_index = true;
    add_descriptors(out.refs, manifests);
    return out;
  }
  // A missing config arrives as null and adds nothing. The config comes before the layers, which
  // is the order blobs are copied in.
  add_descriptor(out.refs, yyjson_obj_get(root, "config"));
  add_descriptors(out.refs, yyjson_obj_get(root, "layers"));
  return out;
}

std::string oci_layout::path(std::string_view name) const {
  return dir_ + "/" + std::string(name);
}

std::string oci_layout::blob_path(const std::string& digest) const {
  if (!digest_well_formed(digest)) fail("malformed digest \"" + digest + "\"");
  // Drops "sha256:", so a digest "sha256:ab12..." maps to blobs/sha256/ab12... under the layout
  // directory.
  return path("blobs/sha256/") + digest.substr(7);
}

void oci_layout::check_layout_file() const {
  std::string file = path(kLayoutFile);
  if (!regular_file_size(file)) fail(dir_ + " is not an OCI image layout: no oci-layout file");
  json_doc doc = read_json_file(file, 4096);
  std::string version =
      string_member(yyjson_doc_get_root(doc.get()), "imageLayoutVersion").value_or("");
  if (version != kLayoutVersion) {
    fail(dir_ + " has an unsupported image layout version \"" + version + "\"");
  }
}

std::vector<descriptor> oci_layout::read_index() const {
  check_layout_file();
  std::string file = path(kIndexFile);
  if (!regular_file_size(file)) fail(dir_ + " has no index.json");
  json_doc doc = read_json_file(file, kIndexMax);
  yyjson_val* manifests = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "manifests");
  if (!yyjson_is_arr(manifests)) fail("index.json of " + dir_ + " has no \"manifests\" array");
  std::vector<descriptor> out;
  std::size_t i, max;
  yyjson_val* entry;
  yyjson_arr_foreach(manifests, i, max, entry) {
    std::optional<descriptor> d = read_descriptor(entry);
    if (!d) {
      // i counts from zero, so the first entry is reported as entry 0.
      fail("index.json entry " + std::to_string(i) + " of " + dir_ +
           " is not a descriptor with a sha256 digest");
    }
    out.push_back(std::move(*d));
  }
  return out;
}

void oci_layout::prepare_for_writing() const {
  // Three cases: a directory with the marker file must have the supported version; a non-empty one
  // without it is refused, so unrelated files are not mixed with blobs; a missing or empty one is
  // made into a layout.
  if (is_dir(dir_) && regular_file_size(path(kLayoutFile))) {
    check_layout_file();
  } else if (is_dir(dir_) && !dir_is_empty(dir_)) {
    fail(dir_ + " exists and is not an OCI image layout");
  } else {
    make_dirs(dir_);
    write_file_atomically(path(kLayoutFile), "{\"imageLayoutVersion\":\"1.0.0\"}");
  }
  // Also runs for an existing layout, which may have the marker but no blob directory yet.
  make_dirs(path("blobs/sha256"));
}

void oci_layout::add_to_index(const descriptor& d) const {
  json_mut_doc out(yyjson_mut_doc_new(nullptr));
  if (!out) throw std::bad_alloc();
  std::string file = path(kIndexFile);
  json_doc existing;
  if (regular_file_size(file)) existing = read_json_file(file, kIndexMax);

  yyjson_mut_val* root;
  yyjson_mut_val* manifests = yyjson_mut_arr(out.get());
  if (existing) {
    yyjson_val* old_root = yyjson_doc_get_root(existing.get());
    // The whole root is copied so that members this code does not know, such as annotations of the
    // index, survive the rewrite.
    root = yyjson_val_mut_copy(out.get(), old_root);
    std::size_t i, max;
    yyjson_val* entry;
    // If the old index has no "manifests" array the loop runs zero times and the new list holds
    // just d.
    yyjson_arr_foreach(yyjson_obj_get(old_root, "manifests"), i, max, entry) {
      if (!replaced_by(entry, d)) yyjson_mut_arr_append(manifests, yyjson_val_mut_copy(out.get(), entry));
    }
  } else {
    root = yyjson_mut_obj(out.get());
    yyjson_mut_obj_add_int(out.get(), root, "schemaVersion", 2);
    yyjson_mut_obj_add_str(out.get(), root, "mediaType", kIndexMediaType);
  }
  yyjson_mut_arr_append(manifests, descriptor_json(out.get(), d));
  // Replaces the copied "manifests" member, or adds it for a new index. Adding without replacing
  // would leave the key in the object twice.
  yyjson_mut_obj_put(root, yyjson_mut_str(out.get(), "manifests"), manifests);
  yyjson_mut_doc_set_root(out.get(), root);
  // The complete index is built in memory first and then written in one step, so earlier failures
  // leave the existing file as it was.
  write_file_atomically(file, write_json(out.get(), false));
}

}  // namespace quendral::cli
