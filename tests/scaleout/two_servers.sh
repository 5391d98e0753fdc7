#!/usr/bin/env bash
# Two servers, one store: `quendral serve` on each of two mounts of one
# replicated GlusterFS volume. skopeo pushes through one server and pulls
# through the other, both ways; a collection runs in a third process on a
# third mount and removes the old blobs that no manifest names, and nothing
# else; the images still pull whole through both servers, and the store is
# audited from all three mounts.
#   two_servers.sh QUENDRAL DRIVER
# Exit code: 0 when all holds, 1 when not, 77 when this machine cannot run
# GlusterFS or skopeo (the reason is printed).
here=$(cd "$(dirname "$0")" && pwd)
driver=$(realpath "${2:?usage: $0 QUENDRAL DRIVER}")
source "$here/../server/lib.sh" "$1"
need skopeo umoci jq sha256sum
source "$here/gluster_env.sh"

first_pid=
stop_all() {
  if [ -n "$first_pid" ]; then kill -KILL "$first_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  server_pid=
  gluster_down
  cleanup
}
trap stop_all EXIT
rc=0
gluster_up || rc=$?
[ "$rc" -eq 0 ] || exit "$rc"
gluster_mount ma "${GL_MOUNT_OPTIONS:-}" || { echo "cannot mount the volume a third time"; exit 1; }

sk() { timeout 120 skopeo --insecure-policy "$@"; }
expect_ok() {
  local what=$1
  shift
  if "$@" >"$work/.out" 2>"$work/.err"; then pass; else fail "$what: $(tail -3 "$work/.err")"; fi
}

# The store, with old blobs that no manifest names.
old_blobs=24
expect_ok "old blobs planted" timeout 120 "$driver" "$GL_MOUNT1/store" setup many-blobs "$old_blobs"

# One server per mount.
store=$GL_MOUNT1/store
start_server --workers 2
first_pid=$server_pid
server_pid=
one=${base#http://}
store=$GL_MOUNT2/store
start_server --workers 2
two=${base#http://}

# Two images in a layout.
umoci init --layout img >/dev/null
for tag in v1 v2; do
  umoci new --image "img:$tag" >/dev/null
  head -c 300000 /dev/urandom >"$tag.bin"
  umoci insert --image "img:$tag" "$tag.bin" /payload.bin >/dev/null
done
ref_digest() {
  jq -r --arg t "$1" '.manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == $t) | .digest' \
    "$2/index.json"
}

# pull_whole WHAT HOST TAG: the image pulls through HOST with its digest
# and every blob as pushed.
pull_whole() {
  local out="back-$2-$3"
  out=${out//[:.]/-}
  rm -rf "$out"
  expect_ok "$1: pull" sk copy --src-tls-verify=false "docker://$2/app/image:$3" "oci:$out:$3"
  expect_eq "$1: digest" "$(ref_digest "$3" "$out")" "$(ref_digest "$3" img)"
  local same=0 f
  for f in "$out"/blobs/sha256/*; do
    cmp -s "$f" "img/blobs/sha256/$(basename "$f")" && same=$((same + 1))
  done
  expect_eq "$1: manifest, config and layer as pushed" "$same" 3
}

expect_ok "push v1 through one" sk copy --dest-tls-verify=false oci:img:v1 "docker://$one/app/image:v1"
pull_whole "v1 through two" "$two" v1
expect_ok "push v2 through two" sk copy --dest-tls-verify=false oci:img:v2 "docker://$two/app/image:v2"
pull_whole "v2 through one" "$one" v2
expect_ok "list-tags through two" sk list-tags --tls-verify=false "docker://$two/app/image"
expect_eq "list-tags through two: tags" "$(jq -c .Tags "$work/.out")" '["v1","v2"]'

# A collection from a third process on a third mount, while both servers
# run: it removes the old blobs and keeps what the images name.
expect_ok "collection" "$Q" --root "$GL_SCRATCH/ma/store" gc
expect_eq "collection: old blobs removed" "$(jq .blobs_deleted "$work/.out")" "$old_blobs"
expect_eq "collection: the images' configs and layers kept" "$(jq .blobs_reachable "$work/.out")" 4
pull_whole "v1 through one after the collection" "$one" v1
pull_whole "v2 through two after the collection" "$two" v2

for m in "$GL_MOUNT1" "$GL_MOUNT2" "$GL_SCRATCH/ma"; do
  expect_ok "audit from ${m#"$GL_SCRATCH"/}" timeout 120 "$driver" "$m/store" audit
done
stop_server
expect_eq "the second server stops cleanly" "$server_status" 0
server_pid=$first_pid
first_pid=
stop_server
expect_eq "the first server stops cleanly" "$server_status" 0
finish
