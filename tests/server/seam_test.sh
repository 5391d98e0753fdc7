# The server reaches the storage library through server/store.cc alone: no
# other file of server/ includes the storage header or calls a reg_
# function. (The SHA-256 routines, which use no part of the store, are a
# hashing library like any other.)
set -euo pipefail
server=$(dirname "$0")/../../server
found=$(grep -lE 'quendral/reg_storage\.h|\breg_[a-z_]+\(' "$server"/*.cc "$server"/*.h |
  grep -v '/store\.cc$' || true)
if [ -n "$found" ]; then
  echo "FAILED: these server files use the storage library directly; go through store.h:" >&2
  echo "$found" >&2
  exit 1
fi
echo "1 passed, 0 failed"
