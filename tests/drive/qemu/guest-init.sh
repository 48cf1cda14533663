#!/bin/busybox sh
# PID 1 of the test guest: loads the drive's modules, runs orvanta-cli on
# /dev/sr0 and prints "@@ key value" lines that run.sh checks.

/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for m in /mod/*.ko; do
    insmod "$m" || echo "@@ insmod-failed $m"
done

# The ATA port and the SCSI scan probe asynchronously.
i=0
while [ ! -b /dev/sr0 ] || [ ! -e /sys/class/block/sr0/device/type ]; do
    i=$((i + 1))
    [ $i -gt 300 ] && { echo "@@ no-sr0"; break; }
    sleep 0.1
done

run() { # LABEL COMMAND...
    label=$1
    shift
    echo "==== $label"
    "$@"
    echo "@@ rc $label $?"
}

cd /tmp
# The firmware's last line ("Booting from ROM..") has no end: start afresh.
echo
run list orvanta-cli drive list
run info orvanta-cli drive info 0
run iso orvanta-cli disc read 0 /tmp/o.iso --iso
echo "@@ iso size $(wc -c < /tmp/o.iso 2>/dev/null)"
echo "@@ iso md5 $(md5sum < /tmp/o.iso 2>/dev/null | cut -d' ' -f1)"
echo "@@ dev md5 $(md5sum < /dev/sr0 | cut -d' ' -f1)"
run bin orvanta-cli disc read 0 /tmp/o.bin --bin
echo "@@ bin size $(wc -c < /tmp/o.bin 2>/dev/null)"
echo "@@ bin sync $(head -c 12 /tmp/o.bin 2>/dev/null | hexdump -v -e '1/1 "%02x"')"
echo "@@ bin header0 $(head -c 16 /tmp/o.bin 2>/dev/null | tail -c 4 | hexdump -v -e '1/1 "%02x"')"
cat /tmp/o.cue 2>/dev/null
run bin2iso orvanta-cli convert bin2iso /tmp/o.bin /tmp/b.iso
echo "@@ bin2iso md5 $(md5sum < /tmp/b.iso 2>/dev/null | cut -d' ' -f1)"
# Without a disc the drive answers CHECK CONDITION: the same route must
# carry the sense back. run.sh takes the disc out through QEMU's monitor
# when it sees the request; the open fails once the kernel has seen it go.
echo "@@ take-disc-out"
i=0
while dd if=/dev/sr0 of=/dev/null bs=2048 count=1 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 300 ] && break
    sleep 0.1
done
[ $i -le 300 ] && echo "@@ disc-out"
run empty orvanta-cli drive info 0
echo "@@ done"
sync
poweroff -f
