# The power-cut guest's root file system, kernel and initrd, made once and
# kept in a cache directory (under the build directory), then used read-only
# by every boot. Sourced by scripts/powercut.
#   guest_root CACHE-DIR MIRROR   makes CACHE-DIR/{vmlinuz,initrd.img,
#                                 root.img} from MIRROR unless the cache
#                                 holds them, made by this same recipe
#
# A Debian 12 root of the essential packages, mount and Debian's kernel; no
# systemd: the kernel runs /sbin/powercut-init, which mounts the second disk
# (the job's tools: programs, libraries and its init) and hands over to it.
# The initrd loads only what the boot needs (virtio, ext4), and the root
# keeps no kernel modules: the initrd has them.

guest_root_recipe() {
  local root=$1 mirror=$2
  mmdebstrap --mode=root --variant=essential --include=linux-image-amd64,mount \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    --dpkgopt='path-exclude=/usr/lib/modules/*/kernel/drivers/gpu/*' \
    --dpkgopt='path-exclude=/usr/lib/modules/*/kernel/drivers/net/wireless/*' \
    --dpkgopt='path-exclude=/usr/lib/modules/*/kernel/drivers/media/*' \
    --dpkgopt='path-exclude=/usr/lib/modules/*/kernel/drivers/infiniband/*' \
    --dpkgopt='path-exclude=/usr/lib/modules/*/kernel/sound/*' \
    --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" &&
      echo MODULES=list >"$1/etc/initramfs-tools/conf.d/powercut" &&
      printf "virtio_pci\nvirtio_blk\next4\n" >>"$1/etc/initramfs-tools/modules"' \
    bookworm "$root" "$mirror" || return
  mkdir -p "$root/pc/tools" "$root/pc/store" &&
    cat >"$root/sbin/powercut-init" <<'EOF' &&
#!/bin/sh
# Mounts the job's tools disk and runs its init; powers off if there is none.
if mount -o ro /dev/vdb /pc/tools && [ -x /pc/tools/init ]; then
  exec /pc/tools/init
fi
echo "powercut-init: the tools disk /dev/vdb cannot be mounted" >/dev/ttyS0
echo b >/proc/sysrq-trigger
EOF
    chmod 755 "$root/sbin/powercut-init"
}

guest_root_key() { declare -f guest_root_recipe | sha256sum | cut -c1-16; }

# guest_root_cached CACHE-DIR: whether the cache holds a guest made by
# today's recipe.
guest_root_cached() {
  local cache=$1
  [ -f "$cache/key" ] && [ "$(cat "$cache/key")" = "$(guest_root_key)" ] &&
    [ -f "$cache/vmlinuz" ] && [ -f "$cache/initrd.img" ] && [ -f "$cache/root.img" ]
}

# guest_root CACHE-DIR MIRROR: makes the guest into CACHE-DIR unless it is
# there already.
guest_root() {
  local cache=$1 mirror=$2 build
  guest_root_cached "$cache" && return 0
  rm -rf "$cache" && mkdir -p "$cache" || return
  build=$cache/root
  guest_root_recipe "$build" "$mirror" &&
    cp "$build"/boot/vmlinuz-* "$cache/vmlinuz" &&
    cp "$build"/boot/initrd.img-* "$cache/initrd.img" &&
    rm -rf "$build/usr/lib/modules" "$build"/boot/* &&
    mke2fs -q -t ext4 -L pc-root -d "$build" "$cache/root.img" 400M &&
    rm -rf --one-file-system "$build" &&
    guest_root_key >"$cache/key"
}
