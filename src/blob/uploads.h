// Upload sessions. An open upload is nothing but its file
// uploads/<uuid>.part, holding exactly the bytes appended so far; a finished
// upload enters the blob store by one rename of that file.
#pragma once

#include "blob/upload_id.h"

namespace quendral {

// How many ids a start draws before it gives up on names that are taken.
inline constexpr int kUploadIdDraws = 8;

// reg_blob_start_upload with the random source of its ids as a parameter.
// The upload file is created exclusively, so an existing upload is never
// emptied: a taken name makes it draw another id.
int start_upload(char* out_upload_uuid, random_source source);

}  // namespace quendral
