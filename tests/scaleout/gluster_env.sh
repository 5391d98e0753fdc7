# A replicated GlusterFS volume on this machine with two FUSE mounts of it,
# for the cross-mount suite and benchmark. Sourced; it defines
#   gluster_up    sets the volume up; 0 when ready, 77 with the reason on
#                 stderr when this machine cannot run it, 1 on a failure
#   gluster_mount one more mount (see below)
#   gluster_down  takes everything down again (safe to call twice)
# and, once up, GL_MOUNT1 and GL_MOUNT2, the two mount points.
#
# Settings, from the environment:
#   GL_MOUNT_OPTIONS   options of both mounts (default: none)
#   GL_VOLUME_OPTIONS  "key=value ..." set on the volume before it starts
#
# GlusterFS refuses a loopback address as a brick host, so the bricks are
# named by a host name of our own that /etc/hosts points at 127.0.0.1; the
# line goes again with everything else. Every GlusterFS command is bounded
# in time.

GL_SCRATCH=""
GL_HOST=""
GL_VOLUME=""
GL_STARTED_GLUSTERD=""
GL_MOUNT1=""
GL_MOUNT2=""

gl_skip() {
  echo "cross-mount: skipped: $*" >&2
  return 77
}

gl_cmd() { timeout --kill-after=5 "${GL_TIMEOUT:-60}" gluster --mode=script "$@" 9>&-; }

gl_wait_glusterd() {
  local i
  for i in $(seq 1 50); do
    gl_cmd pool list >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

# Volumes and host names of runs whose process is gone (killed before they
# could take them down).
gl_clear_leftovers() {
  local volume pid hosts
  for volume in $(gl_cmd volume list 2>/dev/null | grep -E '^quendral[0-9]+$'); do
    pid=${volume#quendral}
    kill -0 "$pid" 2>/dev/null && continue
    gl_cmd volume stop "$volume" force >/dev/null 2>&1
    gl_cmd volume delete "$volume" >/dev/null 2>&1
  done
  for pid in $(sed -n 's/^127\.0\.0\.1 quendral-brick-\([0-9]*\)$/\1/p' /etc/hosts); do
    kill -0 "$pid" 2>/dev/null && continue
    hosts=$(grep -v " quendral-brick-$pid\$" /etc/hosts)
    printf '%s\n' "$hosts" >/etc/hosts
  done
}

gluster_up() {
  [ "$(id -u)" -eq 0 ] || { gl_skip "needs root to mount"; return; }
  [ -c /dev/fuse ] || { gl_skip "no /dev/fuse"; return; }
  command -v glusterd >/dev/null && command -v mount.glusterfs >/dev/null ||
    { gl_skip "GlusterFS is not installed (glusterfs-server, glusterfs-client)"; return; }

  # One run at a time on a machine: runs share glusterd and /etc/hosts.
  # Descriptor 9 holds the lock; the daemons started below do not inherit it.
  exec 9>"${TMPDIR:-/tmp}/quendral-gluster.lock"
  flock -w "${GL_WAIT:-600}" 9 || { gl_skip "another run has held this machine's GlusterFS too long"; return; }
  GL_SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/quendral-gluster.XXXXXX")
  # Drivers that run as another user than root reach the mounts through it.
  chmod 711 "$GL_SCRATCH"
  GL_HOST="quendral-brick-$$"
  GL_VOLUME="quendral$$"
  local hosts
  hosts=$(cat /etc/hosts)
  # Rewritten in place: /etc/hosts may be a bind mount that cannot be
  # replaced by a rename.
  printf '%s\n127.0.0.1 %s\n' "$hosts" "$GL_HOST" >/etc/hosts ||
    { gl_skip "cannot add a host name to /etc/hosts"; return; }

  # A glusterd that answers is used; a process of that name that does not
  # (one ending, or a zombie) is no glusterd.
  if ! GL_TIMEOUT=10 gl_cmd pool list >/dev/null 2>&1; then
    glusterd -p "$GL_SCRATCH/glusterd.pid" --log-file="$GL_SCRATCH/glusterd.log" 9>&- ||
      { gl_skip "glusterd will not start"; return; }
    GL_STARTED_GLUSTERD=1
  fi
  gl_wait_glusterd || { gl_skip "glusterd does not answer"; return; }
  gl_clear_leftovers

  mkdir -p "$GL_SCRATCH/brick1" "$GL_SCRATCH/brick2" "$GL_SCRATCH/m1" "$GL_SCRATCH/m2"
  gl_cmd volume create "$GL_VOLUME" replica 2 \
    "$GL_HOST:$GL_SCRATCH/brick1" "$GL_HOST:$GL_SCRATCH/brick2" force >/dev/null ||
    { gl_skip "cannot create a volume (bricks in $GL_SCRATCH)"; return; }
  local option
  for option in ${GL_VOLUME_OPTIONS:-}; do
    gl_cmd volume set "$GL_VOLUME" "${option%%=*}" "${option#*=}" >/dev/null ||
      { echo "cross-mount: cannot set $option" >&2; return 1; }
  done
  gl_cmd volume start "$GL_VOLUME" >/dev/null || { gl_skip "the volume will not start"; return; }
  local m
  for m in m1 m2; do
    gluster_mount "$m" "${GL_MOUNT_OPTIONS:-}" ||
      { gl_skip "cannot mount the volume through FUSE"; return; }
  done
  GL_MOUNT1=$GL_SCRATCH/m1
  GL_MOUNT2=$GL_SCRATCH/m2
  # Both mounts must see one volume.
  echo probe >"$GL_MOUNT1/.probe" && [ "$(cat "$GL_MOUNT2/.probe" 2>/dev/null)" = probe ] ||
    { echo "cross-mount: the two mounts do not share their files" >&2; return 1; }
  rm -f "$GL_MOUNT1/.probe"
  return 0
}

# gluster_mount NAME OPTIONS: one more mount of the volume, at
# $GL_SCRATCH/NAME, with the given mount options.
gluster_mount() {
  mkdir -p "$GL_SCRATCH/$1"
  timeout 60 mount -t glusterfs ${2:+-o "$2"} "$GL_HOST:/$GL_VOLUME" "$GL_SCRATCH/$1" 9>&-
}

gluster_down() {
  [ -n "$GL_SCRATCH" ] || return 0
  local m
  for m in "$GL_SCRATCH"/m*; do
    mountpoint -q "$m" 2>/dev/null && timeout 30 umount -l "$m"
  done
  if [ -n "$GL_VOLUME" ] && gl_cmd volume info "$GL_VOLUME" >/dev/null 2>&1; then
    gl_cmd volume stop "$GL_VOLUME" force >/dev/null 2>&1
    gl_cmd volume delete "$GL_VOLUME" >/dev/null 2>&1
  fi
  if [ -n "$GL_STARTED_GLUSTERD" ] && [ -f "$GL_SCRATCH/glusterd.pid" ]; then
    kill "$(cat "$GL_SCRATCH/glusterd.pid")" 2>/dev/null
  fi
  if [ -n "$GL_HOST" ]; then
    local hosts
    hosts=$(grep -v " $GL_HOST\$" /etc/hosts)
    printf '%s\n' "$hosts" >/etc/hosts
  fi
  rm -rf "$GL_SCRATCH"
  GL_SCRATCH=""
  exec 9>&-
  GL_MOUNT1=""
  GL_MOUNT2=""
}
