// What the maintenance tests share: the stores they collect and prune are
// laid out with the store builder, with the modification times a test needs,
// and their documents are compared with the run's elapsed time masked.
#pragma once

#include <regex>
#include <string>

#include "manifest/manifest_fixture.h"
#include "support/json_doc.h"
#include "support/temp_store.h"

namespace quendral_test {

// The document with the value of "elapsed_ms" replaced by "_", so that runs
// can be compared whole.
inline std::string masked(const char* doc) {
  if (doc == nullptr) return "(null)";
  return std::regex_replace(doc, std::regex("\"elapsed_ms\":-?[0-9]+"), "\"elapsed_ms\":_");
}

}  // namespace quendral_test
