# podman against the server: an image pushed with skopeo pulls into podman's
# own storage (vfs driver, private root), is tagged and pushed back under
# another name, and comes back with the same digest.
source "$(dirname "$0")/lib.sh"
need skopeo umoci jq
command -v podman >/dev/null || { echo "skipped: podman is not installed"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "skipped: podman runs here as root only (vfs storage)"; exit 77; }
pm() {
  timeout 120 podman --storage-driver vfs --root "$work/podman/root" --runroot "$work/podman/run" \
    --cgroup-manager cgroupfs --events-backend file "$@"
}
if ! pm info >"$work/podman.info" 2>&1; then
  echo "skipped: podman does not run on this machine: $(tail -1 "$work/podman.info")"
  exit 77
fi

start_server --workers 2
host=${base#http://}

umoci init --layout img >/dev/null
umoci new --image img:v1 >/dev/null
umoci config --image img:v1 --architecture amd64 --os linux >/dev/null
head -c 200000 /dev/urandom >payload.bin
umoci insert --image img:v1 payload.bin /payload.bin >/dev/null
timeout 120 skopeo --insecure-policy copy --dest-tls-verify=false oci:img:v1 "docker://$host/app/pod:v1" \
  >/dev/null 2>skopeo.err || fail "skopeo push: $(tail -2 skopeo.err)"

expect_ok "podman pull" pm pull --tls-verify=false "$host/app/pod:v1"
expect_ok "podman tag" pm tag "$host/app/pod:v1" "$host/app/pushed:v2"
expect_ok "podman push" pm push --tls-verify=false "$host/app/pushed:v2"
req GET /v2/app/pushed/manifests/v2 -H 'Accept: application/vnd.oci.image.manifest.v1+json, application/vnd.docker.distribution.manifest.v2+json'
expect_eq "the pushed manifest is stored" "$status" 200
pushed=$(header Docker-Content-Digest)
expect_ok "podman pull of its own push" pm pull --tls-verify=false "$host/app/pushed:v2"
expect_ok "podman inspect" pm image inspect "$host/app/pushed:v2"
expect_eq "the pulled image names the pushed digest" \
  "$(jq -r '.[0].RepoDigests[]' "$work/.stdout" | grep -cx "$host/app/pushed@$pushed")" 1
expect_ok "skopeo reads podman's push" timeout 120 skopeo --insecure-policy copy --src-tls-verify=false \
  "docker://$host/app/pushed:v2" oci:back:v2
manifest_file=back/blobs/sha256/$(jq -r '.manifests[0].digest' back/index.json | cut -c8-)
layer_file=back/blobs/sha256/$(jq -r '.layers[0].digest' "$manifest_file" | cut -c8-)
if cmp -s "$layer_file" "img/blobs/sha256/${layer_file##*/}"; then pass; else fail "the layer came back whole"; fi

stop_server
finish
