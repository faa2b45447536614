#!/usr/bin/env bash
# run-guest.sh WORK_DIR GUEST_SCRIPT [NAME=VALUE ...]
#
# Boots Debian's own kernel under QEMU (software emulation), with the host's root file system
# shared read-only and WORK_DIR shared read-write at the same path, chroots into the host's file
# system and runs GUEST_SCRIPT there with the given variables set. The kernel gives this guest
# what the host lacks: uhid, hidraw and USB gadgets on a dummy host controller.
#
# The last line is the guest's "N passed, N failed"; the exit status is the guest's verdict
# (0 all passed, 1 failures or a guest that never reported, 77 when no guest can run here).
set -euo pipefail

skip() { echo "kernel tests skipped: $*"; exit 77; }
say() { echo "run-guest: $*"; }

[ "$(id -u)" -eq 0 ] || skip "needs root (to install QEMU and to share the host's file system)"

work=$(mkdir -p "$1" && cd "$1" && pwd)
guest_script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
cache=${TM84D_KERNEL_CACHE:-/var/tmp/tm84d-kernel-test}
started=$(date +%s)

# Host tools. The kernel package is only unpacked, never installed, so no hook touches the host.
install_missing() {
  local need=() p
  for p in qemu-system-x86 busybox-static kmod udev cpio xz-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  say "installing ${need[*]}"
  apt-get update -qq >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}
install_missing || skip "could not install QEMU and its helpers"

kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[ -n "$kernel_package" ] || skip "apt knows no linux-image-amd64"
kver=${kernel_package#linux-image-}
kdir=$cache/$kver
mkdir -p "$cache"
# Several build trees may run this at once; one of them prepares the cache, the others wait.
exec 9>"$cache/lock"
flock 9

# Boots the uncompressed kernel image: it carries the PVH entry note, and decompressing inside
# an emulated guest costs seconds.
fetch_kernel() {
  rm -rf "$kdir" && mkdir -p "$kdir"
  (cd "$kdir" && apt-get download -q -o APT::Sandbox::User=root "$kernel_package" >/dev/null &&
    dpkg-deb -x "$kernel_package"_*.deb root && rm -f "$kernel_package"_*.deb) || return 1
  depmod -b "$kdir/root" "$kver"
  local image=$kdir/root/boot/vmlinuz-$kver offset
  offset=$(grep -abo "$(printf '\3757zXZ')" "$image" | head -1 | cut -d: -f1)
  if [ -n "$offset" ]; then
    tail -c +$((offset + 1)) "$image" | xz -dc --single-stream >"$kdir/vmlinux.part" 2>/dev/null || true
  fi
  if [ -s "$kdir/vmlinux.part" ]; then mv "$kdir/vmlinux.part" "$kdir/vmlinux"; else cp "$image" "$kdir/vmlinux"; fi
}
[ -s "$kdir/vmlinux" ] || fetch_kernel || skip "could not fetch and unpack $kernel_package"

# The initramfs: busybox and the modules, loaded in dependency order before the chroot.
modules="virtio_pci 9pnet_virtio 9p hid-generic uhid usbhid dummy_hcd libcomposite usb_f_hid"
initramfs=$cache/initramfs-$kver-$(echo "$modules" | md5sum | cut -c1-8).cpio.gz
here=$(cd "$(dirname "$0")" && pwd)
build_initramfs() {
  local root
  root=$(mktemp -d)
  mkdir -p "$root"/{bin,dev,proc,sys,mods,newroot}
  cp /bin/busybox "$root/bin/"
  for applet in sh mount mkdir insmod cat echo poweroff sync chroot cut; do ln -s busybox "$root/bin/$applet"; done
  modprobe -d "$kdir/root" -S "$kver" -a --show-depends $modules |
    awk '$1 == "insmod" && !seen[$2]++ {print $2}' |
    while read -r path; do
      local name
      name=$(basename "$path")
      case $name in
        *.xz) xz -dc "$path" >"$root/mods/${name%.xz}"; name=${name%.xz} ;;
        *.zst) zstd -dcq "$path" >"$root/mods/${name%.zst}"; name=${name%.zst} ;;
        *) cp "$path" "$root/mods/" ;;
      esac
      echo "$name" >>"$root/mods/order"
    done
  install -m 0755 "$here/guest-init.sh" "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$initramfs.part"
  mv "$initramfs.part" "$initramfs"
  rm -rf "$root"
}
if [ ! -s "$initramfs" ] || [ "$here/guest-init.sh" -nt "$initramfs" ]; then build_initramfs; fi
exec 9>&-

# What the guest runs: written into the shared work dir, since the kernel command line cannot
# carry arbitrary text.
{
  echo "#!/bin/sh"
  for assignment in "$@"; do printf 'export %q\n' "$assignment"; done
  printf 'exec sh %q\n' "$guest_script"
} >"$work/guest-run.sh"
rm -f "$work/guest-console.log"

# Trees the guest must see although its own /tmp, /var/tmp and /run hide them (TM84D_GUEST_SHARES,
# separated by blanks): shared again read-only at the same path.
shares=() share_args=()
for dir in ${TM84D_GUEST_SHARES:-}; do
  dir=$(cd "$dir" && pwd)
  share_args+=(-fsdev "local,id=share${#shares[@]},path=$dir,security_model=none,readonly=on,multidevs=remap"
               -device "virtio-9p-pci,fsdev=share${#shares[@]},mount_tag=share${#shares[@]}")
  shares+=("$dir")
done
share_list=$(IFS=,; echo "${shares[*]}")

booted=$(date +%s)
say "kernel $kver, set-up took $((booted - started)) s"
log=$work/guest-console.log
# no_timer_check: on a loaded host the emulated timer may tick too slowly for the kernel's
# start-up check, which then panics ("IO-APIC + timer doesn't work!").
boot_guest() {
  rm -f "$log"
  timeout "${TM84D_GUEST_TIMEOUT:-600}" qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m 1536 \
    -nodefaults -display none -serial "file:$log" -no-reboot \
    -kernel "$kdir/vmlinux" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 loglevel=4 no_timer_check work_dir=$work shares=$share_list" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=work,path="$work",security_model=none \
    -device virtio-9p-pci,fsdev=work,mount_tag=work "${share_args[@]}" || true
}
boot_guest
# A kernel that failed before the guest's init ran no test, so one more boot decides nothing
# twice; a guest that reached its init is never run again, whatever its tests did.
if ! grep -aq '^guest-init: ' "$log"; then
  cat "$log"
  say "the guest never reached its init; booting it once more"
  boot_guest
fi
cat "$log"
say "guest ran for $(($(date +%s) - booted)) s"

# QEMU's own status says nothing about the guest: only the guest's last words count.
verdict=$(grep -a -o 'GUEST-EXIT-CODE=[0-9]*' "$log" | tail -1 | cut -d= -f2 || true)
summary=$(grep -a -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1 || true)
if [ -z "$verdict" ]; then
  say "the guest never reported (time-out, panic or a hung test)"
  passed=$(echo "$summary" | sed -n -E 's/^([0-9]+) passed.*/\1/p')
  failed=$(echo "$summary" | sed -n -E 's/.* ([0-9]+) failed.*/\1/p')
  echo "${passed:-0} passed, $((${failed:-0} + 1)) failed"
  exit 1
fi
echo "${summary:-0 passed, 1 failed}"
[ "$verdict" -eq 0 ]
