#!/bin/sh
# Boots a multi-boot disc made by orvanta-cli in QEMU (SeaBIOS, -boot d)
# and reads what happens off the first serial port, where the menu program
# and the test's own boot images print as well as on the screen.
#
# The menu: a 1.44 MB diskette image that reads a sector near its end
# through INT 13h, "boot 80" with a small disk attached as -hda, a
# no-emulation image, Reboot, a hard-disk image, and 1.2 MB and 2.88 MB
# diskette images. Each item is booted on its key, and the default one
# after the timeout.
#
# Usage: multiboot.sh ORVANTA_CLI
# Exit: 0 passed, 77 skipped (no qemu or nasm), anything else failed.
# ORVANTA_QEMU_KEEP=1 keeps the work folder.

set -u
CLI=${1:-}
HERE=$(cd "$(dirname "$0")" && pwd)
[ -n "$CLI" ] && [ -x "$CLI" ] || { echo "usage: $0 ORVANTA_CLI"; exit 2; }
CLI=$(cd "$(dirname "$CLI")" && pwd)/$(basename "$CLI")

QEMU=$(command -v qemu-system-x86_64 || command -v qemu-system-i386) || { echo "SKIP: no qemu-system-x86"; exit 77; }
NASM=$(command -v nasm) || { echo "SKIP: no nasm"; exit 77; }

W=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-mboot-test.XXXXXX")
QPID=
cleanup() {
    [ -n "$QPID" ] && kill "$QPID" 2>/dev/null
    [ "${ORVANTA_QEMU_KEEP:-}" = 1 ] && echo "kept $W" || rm -rf "$W"
}
trap cleanup EXIT
# QEMU may be gone (Reboot ends it) when the monitor is told to quit.
trap "" PIPE
fail() {
    echo "FAIL: $*"
    if [ -f "$W/serial.log" ]; then
        echo "---- serial ----"
        tr -d '\r' < "$W/serial.log"
        echo "---- end of serial ----"
    fi
    exit 1
}
step() { echo "== $*"; }

cd "$W" || exit 1
for f in disk noemu; do
    "$NASM" -f bin -I "$HERE/" -o "$f.bin" "$HERE/$f.asm" || fail "nasm $f.asm"
done
"$NASM" -f bin -I "$HERE/" -DIMAGE -o hdimage.bin "$HERE/disk.asm" || fail "nasm disk.asm -DIMAGE"

# The diskettes: a boot sector, and the mark it checks in the tenth sector
# from the end.
for spt in 15 18 36; do
    "$NASM" -f bin -I "$HERE/" -DSPT=$spt -o floppy$spt.bin "$HERE/floppy.asm" || fail "nasm floppy.asm"
    truncate -s $((80 * 2 * spt * 512)) floppy$spt.img &&
        dd if=floppy$spt.bin of=floppy$spt.img conv=notrunc status=none &&
        printf 'ORVANTA TEST SECTOR NEAR THE END' |
        dd of=floppy$spt.img bs=512 seek=$((80 * 2 * spt - 10)) conv=notrunc status=none || fail "floppy$spt.img"
done
truncate -s 1048576 disk.img && dd if=disk.bin of=disk.img conv=notrunc status=none || fail "disk.img"
truncate -s 1048576 hdimage.img && dd if=hdimage.bin of=hdimage.img conv=notrunc status=none || fail "hdimage.img"
mkdir content && echo "multi-boot test" > content/readme.txt

"$CLI" build -o base.iso --label MBOOTTEST content/readme.txt >/dev/null || fail "build"
"$CLI" multiboot create menu.mbi --timeout 2 --default 3 \
    --item-image f floppy18.img "f) Floppy image" \
    --item-drive h 80 "h) First hard disk" \
    --item-image n noemu.bin "n) No-emulation image" \
    --item-reboot r "r) Reboot" \
    --item-image d hdimage.img "d) Hard-disk image" \
    --item-image 1 floppy15.img "1) 1.2 MB diskette" \
    --item-image 2 floppy36.img "2) 2.88 MB diskette" || fail "multiboot create"
"$CLI" edit base.iso --multiboot menu.mbi -o mb.iso || fail "edit --multiboot"

# Boots the disc; with a KEY, sends it once the menu is up. Waits for TEXT
# on the serial port (or for QEMU to end when TEXT is "EXIT").
boot() { # KEY TEXT
    rm -f serial.log mon
    mkfifo mon
    "$QEMU" -m 32 -display none -no-reboot -boot d -cdrom mb.iso \
        -drive file=disk.img,format=raw,if=ide,index=0 \
        -serial file:serial.log -monitor stdio < mon > /dev/null 2>&1 &
    QPID=$!
    exec 3> mon
    i=0
    while ! grep -q "Hit the key of choice:" serial.log 2>/dev/null; do
        i=$((i + 1)); [ $i -gt 300 ] && fail "no menu after 30 s"
        kill -0 "$QPID" 2>/dev/null || fail "QEMU ended before the menu"
        sleep 0.1
    done
    [ -n "$1" ] && echo "sendkey $1" >&3
    i=0
    while :; do
        if [ "$2" = EXIT ]; then
            kill -0 "$QPID" 2>/dev/null || break
        else
            grep -q "$2" serial.log 2>/dev/null && break
            kill -0 "$QPID" 2>/dev/null || fail "QEMU ended before \"$2\""
        fi
        i=$((i + 1)); [ $i -gt 300 ] && fail "no \"$2\" after 30 s"
        sleep 0.1
    done
    echo quit >&3 2>/dev/null
    exec 3>&-
    wait "$QPID" 2>/dev/null
    QPID=
    for line in " Multi-boot CD Main Menu" "                    f) Floppy image" \
        "                  \\* n) No-emulation image" "                    r) Reboot"; do
        grep -q "^$line" serial.log || fail "menu line \"$line\" not shown"
    done
}

step "f: the 1.44 MB diskette image boots as drive 0 and reads a sector near its end"
boot f "FLOPPY: 18 sectors a track, the sector near the end read and checked"
grep -q "FLOPPY: started from drive 0" serial.log || fail "diskette did not start"

step "1 and 2: 1.2 MB and 2.88 MB diskette images, with their geometry"
boot 1 "FLOPPY: 15 sectors a track, the sector near the end read and checked"
boot 2 "FLOPPY: 36 sectors a track, the sector near the end read and checked"

step "h: boot 80 starts the attached hard disk"
boot h "HARDDISK: started from drive 80"

step "n: the no-emulation image is loaded whole at 07C0:0000"
boot n "NOEMU: all 100000 bytes loaded"

step "d: the hard-disk image boots as drive 80 with INT 13h extensions"
boot d "HARDDISK IMAGE: started as drive 80"

step "r: Reboot restarts the machine"
boot r EXIT
grep -q "Restarting" serial.log || fail "reboot item not run"

step "no key: the default item boots after the timeout"
boot "" "NOEMU: all 100000 bytes loaded"
grep -q "^n) No-emulation image" serial.log || fail "default item not announced"

echo "PASS: multi-boot menu boots every item"
