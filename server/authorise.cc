#include "authorise.h"

namespace quendral::server {

std::optional<reply> authorise(exchange&, access) { return std::nullopt; }

}  // namespace quendral::server
