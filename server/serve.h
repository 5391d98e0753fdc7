// `quendral serve`: the registry server over one storage root.
#pragma once

#include <string>

#include "settings.h"

namespace quendral::server {

// Listens, runs the workers until SIGTERM or SIGINT, and returns an empty
// text, or the reason it could not serve.
std::string serve(const settings& config);

}  // namespace quendral::server
