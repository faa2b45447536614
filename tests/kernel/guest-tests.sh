#!/bin/sh
# Runs inside the test guest, as root, in the shared work dir: starts udev, runs every program
# in TM84D_KERNEL_TESTS and ends with "N passed, N failed" over all their test cases. A program
# that dies or hangs counts as one more failure.
set -u
up() { cut -d' ' -f1 /proc/uptime; }
export GTEST_COLOR=no
/lib/systemd/systemd-udevd --daemon --resolve-names=early 2>/dev/null || echo "guest: udevd did not start"
udevadm settle -t 10 || true
# The guest's /run is a fresh tmpfs: the shared lock folder, as the system makes it at boot.
[ -d /run/lock ] || mkdir -m 1777 /run/lock
# A program that died early leaves its gadgets plugged in; the next one needs the controllers.
remove_leftover_gadgets() {
  for g in /sys/kernel/config/usb_gadget/*/; do
    [ -d "$g" ] || continue
    echo "guest: removing the leftover gadget $g"
    echo "" >"$g/UDC" 2>/dev/null
    rm -f "$g"configs/*/hid.* 2>/dev/null
    rmdir "$g"configs/*/strings/* "$g"configs/* "$g"functions/* "$g"strings/* "$g" 2>/dev/null
  done
}
passed=0
failed=0
for program in $TM84D_KERNEL_TESTS; do
  name=$(basename "$program")
  echo "guest: $name starts at $(up) s"
  timeout -k 5 "${TM84D_PROGRAM_TIMEOUT:-180}" "$program" >"$name.log" 2>&1
  rc=$?
  cat "$name.log"
  ok=$(grep -c '^\[       OK \]' "$name.log")
  bad=$(grep -c -E '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$name.log")
  if [ "$rc" -eq 77 ]; then
    echo "guest: $name skipped"
  elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "guest: $name did not finish in time"
    bad=$((bad + 1))
  elif [ "$rc" -ne 0 ] && [ "$bad" -eq 0 ]; then
    echo "guest: $name ended with status $rc outside any test"
    bad=1
  fi
  echo "guest: $name done at $(up) s: $ok passed, $bad failed"
  remove_leftover_gadgets
  passed=$((passed + ok))
  failed=$((failed + bad))
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
