#!/usr/bin/env bash
# Audio CD images side by side with peer tools (hyperfine, warm cache):
#   saving a 74-minute image from 44.1 kHz WAV files  vs  cat of the same files
#   saving it from MP3 files                          vs  mpg123 -w of each file
#   a 48 kHz WAV resampled into an image              vs  sox of the same conversion
# Wanted: within 1.5x of cat, within 1.2x of mpg123, faster than sox.
# Usage: bench/audio_compare.sh [MINUTES]   (default 74, in files of 5 minutes)
# Needs the default build, hyperfine, sox, lame and mpg123.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-74}
cli=${ORVANTA_CLI:-build/default/src/cli/orvanta-cli}
work=$(mktemp -d "${BENCH_TMP:-/tmp}/orvanta-audio-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making $minutes minutes of music in files of 5 minutes..."
wavs=() mp3s=()
left=$minutes n=0
while [ "$left" -gt 0 ]; do
  len=$(( left < 5 ? left : 5 )); n=$((n + 1))
  sox -n -r 44100 -c 2 -b 16 "$work/t$n.wav" synth $((len * 60)) pinknoise gain -6 2>/dev/null
  lame --quiet -b 192 "$work/t$n.wav" "$work/t$n.mp3"
  wavs+=("$work/t$n.wav"); mp3s+=("$work/t$n.mp3")
  left=$((left - len))
done
sox -n -r 48000 -c 2 -b 16 "$work/hi.wav" synth 600 pinknoise gain -6 2>/dev/null
cat "${wavs[@]}" "${mp3s[@]}" "$work/hi.wav" > /dev/null

echo
echo "== Saving a $minutes-minute image from 44.1 kHz WAV files"
hyperfine --warmup 1 --runs 5 \
  --prepare "rm -f $work/out.bin $work/out.cue $work/cat.out && sync" \
  "$cli audio create -o $work/out.cue ${wavs[*]}" \
  "cat ${wavs[*]} > $work/cat.out"

echo
echo "== Saving it from MP3 files"
mpg_cmd=""
for f in "${mp3s[@]}"; do mpg_cmd+="mpg123 -q -w $work/dec.wav $f && "; done
hyperfine --warmup 1 --runs 3 \
  --prepare "rm -f $work/out.bin $work/out.cue $work/dec.wav && sync" \
  "$cli audio create -o $work/out.cue ${mp3s[*]}" \
  "${mpg_cmd} true"

echo
echo "== Resampling 10 minutes of 48 kHz to 44.1 kHz"
hyperfine --warmup 1 --runs 5 \
  --prepare "rm -f $work/out.bin $work/out.cue $work/sox.wav && sync" \
  "$cli audio create -o $work/out.cue $work/hi.wav" \
  "sox $work/hi.wav -r 44100 $work/sox.wav"
