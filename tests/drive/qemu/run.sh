#!/bin/sh
# Reads a disc through the Linux SG_IO route on a real ATAPI drive model:
# QEMU's IDE CD-ROM, in a throwaway guest booted from an initramfs made here.
#
# Usage: run.sh ORVANTA_CLI
# Exit: 0 passed, 77 skipped (no qemu, kernel, busybox or genisoimage),
# anything else failed (the guest's console is printed).
#
# Environment: ORVANTA_QEMU_KERNEL=/boot/vmlinuz-VERSION picks the kernel,
# ORVANTA_QEMU_TIMEOUT bounds the guest (seconds, default 240),
# ORVANTA_QEMU_KEEP=1 keeps the work folder.

set -u

CLI=${1:-}
HERE=$(cd "$(dirname "$0")" && pwd)
LIMIT=${ORVANTA_QEMU_TIMEOUT:-240}

skip() { echo "SKIP: $*"; exit 77; }
# Serial lines end in CR LF, progress lines redraw with CR and ESC [K, and
# the firmware clears the screen: keep plain lines only.
plain() {
    esc=$(printf '\033')
    tr '\r' '\n' < "$1" | sed "s/$esc\[[0-9;?]*[A-Za-z]//g; s/$esc[A-Za-z]//g" | grep -v '^$'
}
fail() {
    echo "FAIL: $*"
    if [ -n "${W:-}" ] && [ -f "$W/console.log" ]; then
        echo "---- guest console ----"
        plain "$W/console.log"
        echo "---- end of guest console ----"
    fi
    exit 1
}

[ -n "$CLI" ] && [ -x "$CLI" ] || { echo "usage: $0 ORVANTA_CLI"; exit 2; }
CLI=$(cd "$(dirname "$CLI")" && pwd)/$(basename "$CLI")

QEMU=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 not installed"
GENISO=$(command -v genisoimage) || skip "genisoimage not installed"
BUSYBOX=
for b in /bin/busybox /usr/bin/busybox $(command -v busybox 2>/dev/null); do
    [ -x "$b" ] && { BUSYBOX=$b; break; }
done
[ -n "$BUSYBOX" ] || skip "busybox not installed"
# The initramfs is written with busybox's own cpio so the host needs no cpio.
"$BUSYBOX" cpio --help 2>&1 | grep -q -- '-o' || skip "$BUSYBOX cannot write cpio archives"

# The guest drive sits on the i440FX board's PIIX IDE: ata_piix, then sr_mod
# for /dev/sr0. Other Debian kernels name them the same.
WANT="ata_piix sr_mod"

# Echoes the module's path relative to the module tree, "builtin", or nothing.
module_path() { # TREE NAME
    if grep -q "/$2\.ko" "$1/modules.builtin" 2>/dev/null; then echo builtin; return; fi
    sed -n "s,^\([^:]*/$2\.ko[.a-z]*\):.*,\1,p" "$1/modules.dep" | head -n 1
}

kernel_usable() { # VMLINUZ
    [ -r "$1" ] || return 1
    v=${1##*/vmlinuz-}
    tree=/lib/modules/$v
    [ -r "$tree/modules.dep" ] || return 1
    for m in $WANT; do [ -n "$(module_path "$tree" "$m")" ] || return 1; done
}

KERNEL=
if [ -n "${ORVANTA_QEMU_KERNEL:-}" ]; then
    kernel_usable "$ORVANTA_QEMU_KERNEL" || skip "$ORVANTA_QEMU_KERNEL has no readable image or module tree"
    KERNEL=$ORVANTA_QEMU_KERNEL
else
    # Newest first; any flavour with these modules will do.
    for k in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -rV); do
        kernel_usable "$k" && { KERNEL=$k; break; }
    done
fi
[ -n "$KERNEL" ] || skip "no kernel in /boot with ata_piix and sr_mod in /lib/modules"
KVER=${KERNEL##*/vmlinuz-}
KTREE=/lib/modules/$KVER

W=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-qemu.XXXXXX") || fail "mktemp"
[ "${ORVANTA_QEMU_KEEP:-0}" = 1 ] || trap 'rm -rf "$W"' EXIT
trap 'exit 130' INT TERM

# ---- the disc: a few files, one of them over several transfers long ----
mkdir -p "$W/disc/docs"
head -c 1500000 /dev/urandom > "$W/disc/random.bin" || fail "no /dev/urandom"
echo "Orvanta SG_IO test disc" > "$W/disc/README.TXT"
seq 1 20000 > "$W/disc/docs/numbers.txt" 2>/dev/null || echo 1 > "$W/disc/docs/numbers.txt"
"$GENISO" -quiet -R -J -V ORVQEMU -o "$W/disc.iso" "$W/disc" || fail "genisoimage failed"
ISO_SIZE=$(wc -c < "$W/disc.iso")
ISO_MD5=$(md5sum < "$W/disc.iso" | cut -d' ' -f1)
SECTORS=$((ISO_SIZE / 2048))

# ---- the guest's root ----
R=$W/root
mkdir -p "$R/bin" "$R/sbin" "$R/usr/bin" "$R/usr/sbin" "$R/proc" "$R/sys" "$R/dev" "$R/tmp" "$R/mod"

# A file and the shared libraries it loads, at the same paths as here.
add_with_libs() { # SRC DEST-IN-ROOT
    cp "$1" "$R$2" || fail "cannot copy $1"
    ldd "$1" 2>/dev/null | sed -n 's,.*=> \(/[^ ]*\) .*,\1,p; s,^[[:space:]]*\(/[^ ]*\) (.*,\1,p' |
    while read -r lib; do
        [ -e "$R$lib" ] && continue
        mkdir -p "$R$(dirname "$lib")"
        cp -L "$lib" "$R$lib" || exit 1
    done || fail "cannot copy the libraries of $1"
}

add_with_libs "$BUSYBOX" /bin/busybox
add_with_libs "$CLI" /bin/orvanta-cli
# Debug info only costs load time in the guest.
strip --strip-debug "$R/bin/orvanta-cli" 2>/dev/null || true

# Modules with their dependencies, in load order: modules.dep lists the
# dependencies of a module deepest last.
: > "$W/order"
for m in $WANT; do
    p=$(module_path "$KTREE" "$m")
    [ "$p" = builtin ] && continue
    deps=$(sed -n "s,^$p: *,,p" "$KTREE/modules.dep")
    for d in $(echo $deps | tr ' ' '\n' | sed '1!G;h;$!d') $p; do
        grep -qx "$d" "$W/order" || echo "$d" >> "$W/order"
    done
done
n=0
while read -r p; do
    n=$((n + 1))
    out=$R/mod/$(printf %02d $n)-$(basename "${p%%.ko*}").ko
    case "$p" in
    *.ko) cp "$KTREE/$p" "$out" ;;
    *.ko.xz) xz -dc "$KTREE/$p" > "$out" ;;
    *.ko.zst) zstd -dcq "$KTREE/$p" > "$out" ;;
    *.ko.gz) gzip -dc "$KTREE/$p" > "$out" ;;
    *) false ;;
    esac || skip "cannot unpack $KTREE/$p"
done < "$W/order"

cp "$HERE/guest-init.sh" "$R/init" && chmod 755 "$R/init" || fail "no guest-init.sh"
(cd "$R" && find . | "$BUSYBOX" cpio -o -H newc > "$W/initrd.cpio" 2>/dev/null) || fail "cannot write the initramfs"

# ---- boot ----
# The monitor is a pair of FIFOs so this script can take the disc out when
# the guest asks.
mkfifo "$W/mon.in" "$W/mon.out" || fail "mkfifo"
START=$(date +%s)
timeout -k 5 "$LIMIT" "$QEMU" -machine pc -m 512 -nodefaults -no-user-config \
    -nographic -serial stdio -no-reboot \
    -chardev "pipe,id=mon,path=$W/mon" -mon chardev=mon,mode=readline \
    -kernel "$KERNEL" -initrd "$W/initrd.cpio" \
    -append 'console=ttyS0 quiet panic=-1 mitigations=off' \
    -drive "id=cd,file=$W/disc.iso,format=raw,media=cdrom,if=ide,index=0,readonly=on" \
    < /dev/null > "$W/console.log" 2>&1 &
QPID=$!
trap 'kill $QPID 2>/dev/null; exit 130' INT TERM
cat "$W/mon.out" > "$W/monitor.log" 2>/dev/null &
CATPID=$!
asked=0
while kill -0 $QPID 2>/dev/null; do
    if [ $asked = 0 ] && grep -q '@@ take-disc-out' "$W/console.log"; then
        # Bounded: a FIFO whose reader has gone would block the open.
        timeout 5 sh -c 'echo "eject -f cd" > "$1"' sh "$W/mon.in"
        asked=1
    fi
    sleep 0.2
done
wait $QPID
QRC=$?
# The reader waits for a writer forever when qemu never started.
kill $CATPID 2>/dev/null
trap 'exit 130' INT TERM
echo "guest ran $(( $(date +%s) - START )) s (kernel $KVER, exit $QRC)"
[ $QRC -eq 124 ] || [ $QRC -eq 137 ] && fail "the guest did not finish within $LIMIT s"
[ $QRC -eq 0 ] || fail "qemu exited with $QRC"

LOG=$W/guest.log
plain "$W/console.log" > "$LOG"
grep -q '^@@ done' "$LOG" || fail "the guest did not finish its script"

# ---- checks ----
val() { sed -n "s/^@@ $1 //p" "$LOG" | head -n 1; }
# A marker may follow console text that did not end its line.
section() { sed -n "/==== $1\$/,/^@@ rc $1 /p" "$LOG"; }
errors=0
check() { # OK? MESSAGE
    if [ "$1" = 0 ]; then echo "ok: $2"; else echo "not ok: $2"; errors=$((errors + 1)); fi
}

rc=$(val "rc list"); [ "$rc" = 0 ]; check $? "drive list exits 0 ($rc)"
drives=$(section list | grep -c "$(printf '^[0-9]*\t')")
line=$(section list | grep "$(printf '^0\t')")
name=$(echo "$line" | cut -f2)
[ "$drives" = 1 ]; check $? "drive list shows one drive ($drives)"
echo "$name" | grep -q 'QEMU.*\(DVD\|CD\)-ROM'; check $? "the drive's name is the drive's own ('$name')"

rc=$(val "rc info"); [ "$rc" = 0 ]; check $? "drive info 0 exits 0 ($rc)"
section info | grep -qx 'ready: yes'; check $? "drive info: ready"
section info | grep -q '^track: 1 data lba 0 '; check $? "drive info: track 1 is a data track at LBA 0"
want="capacity: last lba $((SECTORS - 1)), block length 2048"
section info | grep -qx "$want"; check $? "drive info: $want"

rc=$(val "rc iso"); [ "$rc" = 0 ]; check $? "disc read --iso exits 0 ($rc)"
got=$(val "iso md5"); [ "$got" = "$ISO_MD5" ]; check $? "ISO read back is the source ($got, want $ISO_MD5)"
got=$(val "dev md5"); [ "$got" = "$ISO_MD5" ]; check $? "the kernel reads the same through /dev/sr0 ($got)"

rc=$(val "rc bin"); [ "$rc" = 0 ]; check $? "disc read --bin exits 0 ($rc)"
got=$(val "bin size"); [ "$got" = $((SECTORS * 2352)) ]; check $? "BIN is $SECTORS x 2352 bytes ($got)"
got=$(val "bin sync"); [ "$got" = 00ffffffffffffffffffff00 ]; check $? "BIN sector 0 starts with the sync pattern ($got)"
got=$(val "bin2iso md5"); [ "$got" = "$ISO_MD5" ]; check $? "the BIN's user data is the source ($got)"

grep -q '^@@ disc-out' "$LOG"; check $? "the disc was taken out"
rc=$(val "rc empty"); [ "$rc" = 0 ]; check $? "drive info 0 without a disc exits 0 ($rc)"
section empty | grep -qx 'ready: no'; check $? "drive info: not ready without a disc"
! section empty | grep -q '^track:'; check $? "drive info: no tracks without a disc"

if [ $errors -ne 0 ]; then
    fail "$errors check(s) failed"
fi
echo "passed"
exit 0
