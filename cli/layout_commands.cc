// import and export of OCI image layouts.
#include "commands.h"
#include "json_doc.h"
#include "layout_export.h"
#include "layout_import.h"
#include "output.h"

#include <memory>

namespace quendral::cli {

namespace {

// Shared by import and export; image is kept as typed and split by each command, as their syntaxes
// differ.
struct layout_args {
  std::string layout;
  std::string image;
};

// The descriptors of index.json to import, each with the tag to give it.
std::vector<std::pair<descriptor, std::string>> chosen_manifests(
    const oci_layout& layout, const std::optional<std::string>& tag) {
  std::vector<descriptor> all = layout.read_index();
  if (all.empty()) fail("index.json of " + layout.dir() + " lists no image: nothing to import");
  std::vector<std::pair<descriptor, std::string>> chosen;
  if (!tag) {
    // An entry without a ref.name passes an empty tag on, which makes the importer store it under
    // its digest.
    for (const descriptor& d : all) chosen.emplace_back(d, d.ref_name);
    return chosen;
  }
  // Several entries may carry the same name; all of them are taken, in index order.
  for (const descriptor& d : all) {
    if (d.ref_name == *tag) chosen.emplace_back(d, *tag);
  }
  // A sole manifest takes the requested tag whatever its own name: with one entry named "v1",
  // importing as app:v2 stores it as v2. With two or more entries the name must match, since there
  // would be no telling which one is meant.
  if (chosen.empty() && all.size() == 1) chosen.emplace_back(all.front(), *tag);
  if (chosen.empty()) {
    fail("index.json of " + layout.dir() + " holds " + std::to_string(all.size()) +
         " manifests and none is named \"" + *tag + "\"");
  }
  return chosen;
}

std::string import_report(const std::string& repo, const import_summary& summary, bool pretty) {
  yyjson_mut_val* root;
  json_mut_doc out = new_object_document(&root);
  yyjson_mut_doc* doc = out.get();
  // The strcpy variants copy the text into the document's pool, so the tree does not depend on the
  // lifetime of repo or summary.
  yyjson_mut_obj_add_strcpy(doc, root, "repository", repo.c_str());
  yyjson_mut_val* manifests = yyjson_mut_obj_add_arr(doc, root, "manifests");
  for (const imported_manifest& m : summary.manifests) {
    yyjson_mut_val* entry = yyjson_mut_arr_add_obj(doc, manifests);
    yyjson_mut_obj_add_strcpy(doc, entry, "reference", m.reference.c_str());
    yyjson_mut_obj_add_strcpy(doc, entry, "digest", m.digest.c_str());
    yyjson_mut_obj_add_strcpy(doc, entry, "mediaType", m.media_type.c_str());
  }
  yyjson_mut_obj_add_int(doc, root, "blobs_uploaded", summary.blobs_uploaded);
  yyjson_mut_obj_add_int(doc, root, "blobs_present", summary.blobs_present);
  yyjson_mut_obj_add_int(doc, root, "bytes_uploaded", summary.bytes_uploaded);
  return write_json(doc, pretty);
}

void import_layout(const global_options& options, const layout_args& args) {
  std::string repo = args.image;
  std::optional<std::string> tag;
  // The first colon splits the name: "team/app:v1" becomes repository "team/app" and tag "v1".
  // Without a colon tag stays unset, which selects every entry of the index.
  if (std::size_t colon = repo.find(':'); colon != std::string::npos) {
    tag = repo.substr(colon + 1);
    repo.resize(colon);
    // "app:" is refused here, because an empty tag would otherwise reach the importer and mean
    // "store by digest".
    if (tag->empty()) fail("empty tag in " + args.image);
  }
  // The library calls behind the importer take no store handle, so the store is opened before any
  // of them runs.
  open_store(options);
  oci_layout layout(args.layout);
  layout_importer importer(layout, repo, stderr_is_terminal());
  // Manifests are stored one after another and the report is printed after the last. A failure
  // therefore ends the command without a report, while images stored earlier in the loop stay.
  for (const auto& [d, name] : chosen_manifests(layout, tag)) importer.import(d, name);
  std::string report = import_report(repo, importer.summary(), options.pretty);
  print_line(report);
}

std::string export_report(const std::string& repo, const descriptor& d, const std::string& reference,
                          int blobs_written, bool pretty) {
  yyjson_mut_val* root;
  json_mut_doc out = new_object_document(&root);
  yyjson_mut_doc* doc = out.get();
  yyjson_mut_obj_add_strcpy(doc, root, "repository", repo.c_str());
  yyjson_mut_obj_add_strcpy(doc, root, "reference", reference.c_str());
  yyjson_mut_obj_add_strcpy(doc, root, "digest", d.digest.c_str());
  yyjson_mut_obj_add_strcpy(doc, root, "mediaType", d.media_type.c_str());
  yyjson_mut_obj_add_int(doc, root, "size", d.size);
  yyjson_mut_obj_add_int(doc, root, "blobs_written", blobs_written);
  return write_json(doc, pretty);
}

void export_layout(const global_options& options, const layout_args& args) {
  std::string repo = args.image;
  std::string reference;
  std::string tag;
  // The at sign is looked for first because a digest holds a colon itself: "app@sha256:ab..." must
  // split into "app" and "sha256:ab...", not at the colon.
  if (std::size_t at = repo.find('@'); at != std::string::npos) {
    reference = repo.substr(at + 1);
    repo.resize(at);
  } else if (std::size_t colon = repo.find(':'); colon != std::string::npos) {
    // Only this form sets tag. An export by digest leaves it empty, so its index entry gets no
    // name.
    reference = tag = repo.substr(colon + 1);
    repo.resize(colon);
  }
  // Catches a plain "app" as well as "app:" and "app@", which all leave reference empty.
  if (reference.empty()) fail("name the image as REPO:TAG or REPO@DIGEST, not " + args.image);
  open_existing_store(options);
  oci_layout layout(args.layout);
  layout_exporter exporter(layout, repo, stderr_is_terminal());
  descriptor top = exporter.export_manifest(reference);
  // The name has to be set before add_to_index, which uses it to decide which existing entries the
  // new one replaces.
  top.ref_name = tag;
  // The index is updated last, after every blob is in place, so an export that fails midway does
  // not leave an entry pointing at an incomplete image.
  layout.add_to_index(top);
  print_line(export_report(repo, top, reference, exporter.blobs_written(), options.pretty));
}

}  // namespace

void add_layout_commands(command_table& table, CLI::App& app, const global_options& options) {
  // CLI11 writes into these fields during parsing, after this function has returned. The
  // callback's copy of the shared_ptr keeps them alive until then; options is captured by
  // reference and must outlive the table.
  auto import_args = std::make_shared<layout_args>();
  CLI::App* cmd = table.add(app, "import", "Store the images of an OCI image layout",
                            [&options, import_args] { import_layout(options, *import_args); });
  cmd->footer(
      "Without a tag, every image of index.json is stored under the name its ref.name "
      "annotation gives (by digest when it has none). With REPO:TAG, the only image of a "
      "layout is stored as TAG whatever its name; in a layout of several images, those named "
      "TAG are stored.");
  cmd->add_option("LAYOUT", import_args->layout, "OCI image layout directory")->required();
  cmd->add_option("REPO[:TAG]", import_args->image,
                  "Repository, and the tag: given to the only image, or selecting the images "
                  "named so (default: the names in index.json)")
      ->required();

  auto export_args = std::make_shared<layout_args>();
  cmd = table.add(app, "export", "Write an image into an OCI image layout",
                  [&options, export_args] { export_layout(options, *export_args); });
  cmd->add_option("IMAGE", export_args->image, "REPO:TAG or REPO@DIGEST")->required();
  cmd->add_option("LAYOUT", export_args->layout,
                  "OCI image layout directory (created, or added to)")->required();
}

}  // namespace quendral::cli
