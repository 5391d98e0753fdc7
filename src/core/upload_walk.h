// The upload files as the walks see them: the entries of the uploads
// directory that are not directories. Which names count as uploads is each
// caller's own test.
#pragma once

#include <string>

#include "core/dir_files.h"
#include "core/paths.h"

namespace quendral {

// Calls visit(const std::string& name, const char* path) for each upload
// file in directory order while it returns true. False when the uploads
// directory cannot be listed.
template <class Visit>
bool for_each_upload_file(Visit&& visit) {
  path_buf dir;
  uploads_dir(dir.data);
  return for_each_file_in(dir, visit);
}

}  // namespace quendral
