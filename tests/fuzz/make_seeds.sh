#!/bin/sh
# Small valid inputs for the fuzz targets, made with xorriso at test time:
#   make_seeds.sh CORPUS_ROOT
# fills CORPUS_ROOT/<target>/ with a few seeds (nothing without xorriso).
set -e
root=$1
command -v xorriso >/dev/null 2>&1 || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/docs/deep/er" "$work/plain"
printf 'hello fuzz\n' > "$work/src/docs/readme.txt"
printf 'needle in the data' > "$work/src/docs/deep/er/n.dat"
printf 'x' > "$work/src/a;b.txt"
ln -s docs/readme.txt "$work/src/link"
head -c 2048 /dev/zero | tr '\0' 'B' > "$work/src/boot.img"
touch -d '2001-02-03 04:05:06' "$work/src/docs/readme.txt"
printf 'plain' > "$work/plain/ONE.TXT"
mk() { xorriso -as mkisofs -quiet -no-pad "$@" >/dev/null 2>&1; }
mk -R -J -b boot.img -no-emul-boot -boot-load-size 1 -o "$work/boot.iso" "$work/src"
mk -R -J -o "$work/rr.iso" "$work/src"
mk -o "$work/plain.iso" "$work/plain"

for t in fuzz_save fuzz_boot_extract fuzz_search; do
    mkdir -p "$root/$t"
    cp "$work/boot.iso" "$work/rr.iso" "$work/plain.iso" "$root/$t/"
done
# The last bytes choose options: save in place as well; search for "needl".
ending() {
    size=$(wc -c < "$1")
    printf "$2" | dd of="$1" bs=1 seek=$((size - $3)) conv=notrunc 2>/dev/null
}
cp "$work/rr.iso" "$root/fuzz_save/rr-inplace.iso"
ending "$root/fuzz_save/rr-inplace.iso" '\007' 1
cp "$work/rr.iso" "$root/fuzz_search/rr-text.iso"
ending "$root/fuzz_search/rr-text.iso" '\005needl\000\001' 8

t="$root/fuzz_container_tree"
mkdir -p "$t"
{ printf '  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n\0'; cat "$work/rr.iso"; } > "$t/mode1"
{ printf '  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n\0'
  cat "$work/plain.iso"; } > "$t/audio"
{ printf '\0'; cat "$work/boot.iso"; } > "$t/bare"

t="$root/fuzz_emulated_drive"
mkdir -p "$t"
{ printf 'cdrom:d.iso\0'; cat "$work/plain.iso"; } > "$t/cdrom"
{ printf 'cdr:d.iso,save=s.bin,capacity=4000\0'; cat "$work/plain.iso"; } > "$t/cdr"
{ printf 'dvdplusrw:d.iso,save=s.iso\0'; cat "$work/plain.iso"; } > "$t/dvdplusrw"
printf 'cdrw,save=s.cue\0' > "$t/blank"

t="$root/fuzz_build_tree"
mkdir -p "$t"
printf '\0\0docs/readme.txt\0deep/er/n.dat\0///a;b.txt\0' > "$t/rr"
printf '\020\2docs/readme.txt\0//a;b.txt\0' > "$t/add"
printf '\020\377deeper\0' > "$t/too-deep"
printf '\3\2LONG NAME WITH BLANKS.TXT\0caf\303\251/x\0' > "$t/plain"

# Sheets of the images that describe their own tracks, beside the files the
# targets make (d.bin and s.wav for cdrdao; fuzz.img for CloneCD).
t="$root/fuzz_toc"
mkdir -p "$t"
printf 'CD_ROM\nCATALOG "0123456789012"\nTRACK MODE1_RAW\nDATAFILE "d.bin" 00:00:40\nTRACK AUDIO\nISRC "USABC1234567"\nPREGAP 00:00:10\nFILE "s.wav" 0\n' > "$t/mixed"
printf 'CD_DA\nCD_TEXT {\n  LANGUAGE_MAP { 0 : EN }\n  LANGUAGE 0 { TITLE "t" PERFORMER "p" }\n}\nTRACK AUDIO SWAP\nSILENCE 00:00:10\nFILE "d.bin" #2352 00:00:20\nSTART 00:00:02\n' > "$t/audio"
t="$root/fuzz_ccd"
mkdir -p "$t"
printf '[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4\nSessions=1\nDataTracksScrambled=0\n[Session 1]\nPreGapMode=1\nPreGapSubC=0\n[Entry 0]\nSession=1\nPoint=0xa0\nADR=0x01\nControl=0x04\nPMin=1\n[Entry 1]\nSession=1\nPoint=0xa1\nADR=0x01\nControl=0x00\nPMin=2\n[Entry 2]\nSession=1\nPoint=0xa2\nADR=0x01\nControl=0x00\nPLBA=40\n[Entry 3]\nSession=1\nPoint=0x01\nADR=0x01\nControl=0x04\nPLBA=0\n[Entry 4]\nSession=1\nPoint=0x02\nADR=0x01\nControl=0x00\nPLBA=30\n[TRACK 1]\nMODE=1\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 0=25\nINDEX 1=30\n' > "$t/mixed"

# UDF volumes: a bridge image with files, and an empty mkudffs volume.
t="$root/fuzz_udf"
mkdir -p "$t"
genisoimage -quiet -udf -o "$t/bridge.iso" "$work/plain" >/dev/null 2>&1 || true
if command -v mkudffs >/dev/null 2>&1; then
    truncate -s 1M "$t/empty.udf" && mkudffs --media-type=hd --blocksize=2048 "$t/empty.udf" >/dev/null 2>&1 || rm -f "$t/empty.udf"
fi

# A second of Video CD MPEG, the way ffmpeg writes it.
t="$root/fuzz_mpeg"
mkdir -p "$t"
if command -v ffmpeg >/dev/null 2>&1; then
    ffmpeg -loglevel quiet -f lavfi -i testsrc=duration=1:size=352x288:rate=25 -f lavfi -i sine=duration=1 \
        -target pal-vcd -y "$t/vcd.mpg" >/dev/null 2>&1 || rm -f "$t/vcd.mpg"
fi
