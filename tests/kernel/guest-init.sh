#!/bin/sh
# /init of the test guest (busybox): loads the modules, mounts the host's root and the work dir
# over 9p, chroots into the host's file system and runs the work dir's guest-run.sh. The kernel
# passes work_dir from its command line. The host side reads the exit-code line from the console.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /mods/order); do
  # Three device controllers, so several gadgets can be plugged in at once.
  case $m in dummy_hcd.ko) args="num=3" ;; *) args="" ;; esac
  insmod /mods/$m $args || echo "guest-init: insmod $m failed"
done

R=/newroot
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot $R ||
  echo "guest-init: the host's root could not be mounted"
mount -t proc proc $R/proc
mount -t sysfs sysfs $R/sys
mount -t devtmpfs devtmpfs $R/dev
mkdir -p $R/dev/pts $R/dev/shm
mount -t devpts devpts $R/dev/pts
mount -t tmpfs tmpfs $R/dev/shm
mount -t tmpfs tmpfs $R/run
mount -t tmpfs tmpfs $R/tmp
mount -t tmpfs tmpfs $R/var/tmp
mount -t configfs configfs $R/sys/kernel/config
# The build tree may live under /tmp (a CI checkout does), which the tmpfs above hides: the host
# shares such trees again, read-only, at their own paths.
n=0
IFS=,
for dir in $shares; do
  mkdir -p "$R$dir"
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro "share$n" "$R$dir" ||
    echo "guest-init: $dir could not be mounted"
  n=$((n + 1))
done
unset IFS
mkdir -p $R$work_dir
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=none work $R$work_dir ||
  echo "guest-init: the work dir could not be mounted"

echo "guest-init: running the tests at $(cut -d' ' -f1 /proc/uptime) s"
chroot $R /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root SYSTEMD_IGNORE_CHROOT=1 \
  WORK_DIR="$work_dir" /bin/sh -c "cd \"$work_dir\" && sh ./guest-run.sh"
echo "GUEST-EXIT-CODE=$?"
sync
poweroff -f
