#include "completion.h"

namespace quendral::server {

void request_completed(const exchange&, bool) {}

}  // namespace quendral::server
