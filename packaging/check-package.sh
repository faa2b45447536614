#!/usr/bin/env bash
# check-package.sh SOURCE_DIR WORK_DIR
#
# Builds the Debian package from SOURCE_DIR in a release tree under WORK_DIR, checks it with
# lintian (no errors) and the launcher with desktop-file-validate, then installs it with apt
# into a clean Debian 12 root made by debootstrap under WORK_DIR and runs the programs there.
# Everything it makes stays under WORK_DIR (the clean root is made once and copied for each
# run). Exit status 0 when every check passed, 77 when it cannot run here (not root, no
# network for debootstrap).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
say() { echo "check-package: $*"; }
skip() { say "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot)"
for tool in lintian desktop-file-validate debootstrap dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/test.sh installs it)"
done

say "building the package"
log() { "$@" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; say "failed: $*"; exit 1; }; }
log cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTM84D_TESTS=OFF
log cmake --build "$work/build" -j "$(nproc)"
rm -f "$work"/build/*.deb
(cd "$work/build" && log cpack)
deb=$(ls "$work"/build/tm84d_*.deb)
say "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

say "lintian"
# lintian's own status also counts warnings; only errors fail the check.
lintian --tag-display-limit 0 "$deb" 2>/dev/null | tee "$work/lintian.txt" || true
if grep -q '^E:' "$work/lintian.txt"; then
  say "lintian found errors"
  exit 1
fi
desktop-file-validate "$source_dir/packaging/tm84d.desktop"

say "the package's files"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/tm84d ./usr/bin/tm84d-cli ./usr/lib/udev/rules.d/70-tm84d.rules \
            ./usr/share/applications/tm84d.desktop ./usr/share/icons/hicolor/48x48/apps/tm84d.png \
            ./usr/share/man/man1/tm84d.1.gz ./usr/share/man/man1/tm84d-cli.1.gz; do
  grep -qx "$want" <<<"$contents" || { say "missing from the package: $want"; exit 1; }
done

say "installing into a clean Debian 12 root"
pristine=$work/bookworm-minbase
if [ ! -x "$pristine/usr/bin/apt-get" ]; then
  rm -rf "$pristine.part"
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  debootstrap --variant=minbase bookworm "$pristine.part" "${mirror:-http://deb.debian.org/debian}" \
    >"$work/debootstrap.log" 2>&1 || skip "debootstrap failed (no network?), see $work/debootstrap.log"
  mv "$pristine.part" "$pristine"
fi
root=$work/root
rm -rf "$root"
cp -a "$pristine" "$root"
cp "$deb" "$root/tmp/"
cleanup() { umount "$root/proc" 2>/dev/null || true; }
trap cleanup EXIT
mount -t proc proc "$root/proc"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
in_root apt-get update -qq >/dev/null
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" >"$work/apt-install.log" 2>&1 || { cat "$work/apt-install.log"; exit 1; }
version=$(in_root tm84d --version)
[ "$version" = "TM_84D 1.0.0.0" ] || { say "tm84d --version said: $version"; exit 1; }
in_root tm84d --help | grep -q -- '--demo'
# The window itself, on Qt's offscreen platform: it must start and stay up.
if in_root env QT_QPA_PLATFORM=offscreen HOME=/tmp timeout 5 tm84d; then
  say "tm84d ended by itself on the offscreen platform"
  exit 1
elif [ $? -ne 124 ]; then
  say "tm84d failed to start in the clean root"
  exit 1
fi
in_root test -f /usr/lib/udev/rules.d/70-tm84d.rules
in_root man -w tm84d >/dev/null 2>&1 || in_root test -f /usr/share/man/man1/tm84d.1.gz
say "passed"
