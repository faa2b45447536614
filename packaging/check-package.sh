#!/usr/bin/env bash
# check-package.sh SOURCE_DIR WORK_DIR [BUILD_DIR]
#
# Builds the Debian package from SOURCE_DIR with Debian's build flags (build-package.sh) in
# BUILD_DIR, a tree already built with those flags, or else in a release tree of its own under
# WORK_DIR, and checks it: lintian --pedantic without errors, every binary hardened as
# hardening-check wants it, the launcher through desktop-file-validate, the AppStream metainfo
# through appstreamcli, the icons and the maintainer scripts. Then it installs the package with
# apt into a clean Debian 12 root, runs the programs there, and runs the maintainer scripts once
# more with udev installed but not running, and once at the removal. The clean root is made
# once by debootstrap and kept in a cache outside the tree (TM84D_ROOT_CACHE, by default
# /var/cache/tm84d), like the kernel test's kernel; each run works on a copy under WORK_DIR.
# Exit status 0 when every check passed, 77 when it cannot run here (not root, no network for
# debootstrap).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
say() { echo "check-package: $*"; }
fail() { say "$*"; exit 1; }
skip() { say "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot)"
# Every mount of the check (debootstrap's own, the clean root's /proc) is made in a mount
# namespace of its own, which ends with the last of its processes: no mount outlives the check,
# whatever stops it, and none shows in the tree for a later rm -rf to walk into.
if [ "${TM84D_PACKAGE_MOUNTS:-}" != private ]; then
  command -v unshare >/dev/null || skip "unshare is not installed (util-linux)"
  TM84D_PACKAGE_MOUNTS=private exec unshare --mount --propagation private bash "$0" "$@"
fi
for tool in lintian desktop-file-validate debootstrap dpkg-shlibdeps dpkg-buildflags appstreamcli hardening-check file; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/test.sh installs it)"
done

say "building the package"
log() { "$@" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; fail "failed: $*"; }; }
tree=${3:-$work/build}
log bash "$source_dir/packaging/build-package.sh" "$source_dir" "$tree"
deb=$(ls "$tree"/tm84d_*.deb)
say "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
unpacked=$work/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"

say "lintian --pedantic"
# lintian's own status also counts warnings and pedantic notes; only errors fail the check.
lintian --pedantic -I --tag-display-limit 0 "$deb" 2>/dev/null | tee "$work/lintian.txt" || true
grep -q '^E:' "$work/lintian.txt" && fail "lintian found errors"

say "hardening-check"
# Control-flow protection is not asked for: Debian 12's own start files (crt1.o, crti.o) carry
# no CET note, so no program linked on it has one, /usr/bin/ls included.
for binary in "$unpacked"/usr/bin/*; do
  hardening-check --nocfprotection "$binary" || fail "$(basename "$binary") is not hardened"
done

say "desktop-file-validate, appstreamcli validate"
desktop-file-validate "$unpacked/usr/share/applications/tm84d.desktop"
appstreamcli validate --no-net --pedantic "$unpacked"/usr/share/metainfo/*.metainfo.xml

say "the package's files"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/tm84d ./usr/bin/tm84d-cli ./usr/lib/udev/rules.d/70-tm84d.rules ./usr/lib/tmpfiles.d/tm84d.conf \
            ./usr/share/applications/tm84d.desktop ./usr/share/metainfo/example.qora_t.tm84d.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/tm84d.png ./usr/share/icons/hicolor/256x256/apps/tm84d.png \
            ./usr/share/icons/hicolor/scalable/apps/tm84d.svg \
            ./usr/share/man/man1/tm84d.1.gz ./usr/share/man/man1/tm84d-cli.1.gz \
            ./usr/share/bash-completion/completions/tm84d-cli; do
  grep -qx "$want" <<<"$contents" || fail "missing from the package: $want"
done
file -b "$unpacked/usr/share/icons/hicolor/scalable/apps/tm84d.svg" | grep -q '^SVG' || fail "the scalable icon is no SVG"
file -b "$unpacked/usr/share/icons/hicolor/256x256/apps/tm84d.png" | grep -q '256 x 256' || fail "the 256 px icon is not 256 px"
control=$work/control
rm -rf "$control"
dpkg-deb -e "$deb" "$control"
for script in postinst postrm; do
  grep -q 'udevadm trigger --subsystem-match=hidraw' "$control/$script" || fail "$script does not apply the rule"
done

say "installing into a clean Debian 12 root"
cache=${TM84D_ROOT_CACHE:-/var/cache/tm84d}
pristine=$cache/bookworm-minbase
mkdir -p "$cache"
# Several trees may check at once; one of them makes the clean root, the others wait for it.
exec 9>"$cache/lock"
flock 9
if [ ! -x "$pristine/usr/bin/apt-get" ]; then
  say "making the clean root in $pristine (once)"
  rm -rf "$pristine.part"
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  debootstrap --variant=minbase bookworm "$pristine.part" "${mirror:-http://deb.debian.org/debian}" \
    >"$work/debootstrap.log" 2>&1 || skip "debootstrap failed (no network?), see $work/debootstrap.log"
  mv "$pristine.part" "$pristine"
fi
root=$work/root
rm -rf "$root"
cp -a "$pristine" "$root"
exec 9>&-
cp "$deb" "$root/tmp/"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
in_root apt-get update -qq >/dev/null
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" >"$work/apt-install.log" 2>&1 || { cat "$work/apt-install.log"; exit 1; }
# The completion as bash-completion loads it: by the command's name, and it offers the commands.
in_root bash -c 'source /usr/share/bash-completion/completions/tm84d-cli && COMP_LINE="tm84d-cli fl" &&
  COMP_POINT=${#COMP_LINE} && _tm84d_cli && [ "${COMPREPLY[*]}" = flash ]' || fail "the installed completion does not complete"
[ "$(in_root tm84d-cli --version)" = "tm84d-cli 1.0.0" ] || fail "tm84d-cli --version is wrong"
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
# A file of the operator's under the library's name survives a start; the program's copy goes
# to the cache folder.
mkdir -p "$root/tmp/work"
printf 'another platform' >"$root/tmp/work/HID_Lib.dll"
in_root env QT_QPA_PLATFORM=offscreen HOME=/tmp/home sh -c 'cd /tmp/work && exec timeout 5 tm84d' 2>"$work/foreign.log" || true
[ "$(cat "$root/tmp/work/HID_Lib.dll")" = "another platform" ] || fail "a foreign HID_Lib.dll was written over"
[ -f "$root/tmp/home/.cache/tm84d/HID_Lib.dll" ] || { cat "$work/foreign.log"; fail "no library file in the cache folder"; }
file -b "$root/tmp/home/.cache/tm84d/HID_Lib.dll" | grep -q ', stripped' || fail "the library the program carries is not stripped"
in_root man -w tm84d >/dev/null 2>&1 || in_root test -f /usr/share/man/man1/tm84d.1.gz

say "the maintainer scripts with udev installed but not running, and at the removal"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends udev \
  >"$work/apt-udev.log" 2>&1 || { cat "$work/apt-udev.log"; exit 1; }
in_root test -x /usr/bin/udevadm || in_root test -x /bin/udevadm || fail "udev brought no udevadm"
in_root /var/lib/dpkg/info/tm84d.postinst configure || fail "postinst failed where udev does not run"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tm84d >"$work/apt-remove.log" 2>&1 ||
  { cat "$work/apt-remove.log"; exit 1; }
in_root test ! -e /usr/lib/udev/rules.d/70-tm84d.rules || fail "the rule stayed after the removal"
say "passed"
