// `quendral serve`: the registry server over one storage root.
#pragma once

#include <string>

#include "settings.h"

namespace quendral::server {

// Listens, runs the workers until SIGTERM or SIGINT, and returns an empty
// text, or the reason it could not serve.
std::string serve(const settings& config);

// What serve checks before it listens, without listening: the settings, the
// htpasswd file and the TLS files. Empty when the server could start with
// them, else the reason it could not.
std::string check_settings(const settings& config);

}  // namespace quendral::server
