#include "query/referrers_index.h"

#include "core/context.h"
#include "core/digest_text.h"
#include "core/json.h"
#include "query/json_measure.h"

namespace quendral {

namespace {

// The same calls size the document and then write it.
template <class Doc>
void write_index(Doc& doc, const std::vector<referrer>& referrers) {
  doc.raw("{\"mediaType\":\"application/vnd.oci.image.index.v1+json\",\"manifests\":[");
  bool first = true;
  for (const referrer& r : referrers) {
    doc.comma_if(!first).raw("{\"mediaType\":").str(r.media_type);
    doc.raw(",\"digest\":\"").raw(kDigestPrefix).raw(r.hex);
    doc.printf("\",\"size\":%lld", static_cast<long long>(r.size));
    // A referrer carries its tag only when that tag is the one naming it.
    if (r.tag_count == 1)
      doc.raw(",\"annotations\":{\"org.opencontainers.image.ref.name\":").str(r.tag).raw("}");
    doc.raw("}");
    first = false;
  }
  doc.raw("]}");
}

}  // namespace

const char* write_referrers_index(const std::vector<referrer>& referrers) {
  json_measure measure;
  write_index(measure, referrers);
  if (measure.size() > kResultCapacity - 1) {
    set_error(REG_ERROR_TOO_LARGE, "referrers index does not fit the result buffer");
    return nullptr;
  }
  json_writer doc;
  write_index(doc, referrers);
  return s_result;
}

}  // namespace quendral
