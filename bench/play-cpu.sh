#!/usr/bin/env bash
# CPU while playing, beside a real peer: the player plays a song into a JACK server (dummy driver,
# 48 kHz, 256 frames) while `fluidsynth -a jack` plays the same song with the same font into a
# second such server, at the same time, on a virtual display of our own and an empty home. Each
# round prints both programs' share of a core over the song (start-up left out), the player's
# threads, and the ratio; the figure is the median ratio, at most 2.0.
# usage: bench/play-cpu.sh [SECONDS [ROUNDS]]   (PLAY_CPU_PROGRAM=folder measures another build)
set -euo pipefail
seconds=${1:-180}
rounds=${2:-3}
limit=2.0
top=$(cd "$(dirname "$0")/.." && pwd)
program=${PLAY_CPU_PROGRAM:-$top/build/release/bin}
song=${PLAY_CPU_SONG:-/usr/share/planetblupi/music/music000.mid}
font=/usr/share/sounds/sf2/TimGM6mb.sf2
settle=5
for tool in Xvfb jackd jack_wait fluidsynth; do
  command -v "$tool" >/dev/null || { echo "play-cpu: $tool is not installed"; exit 1; }
done
for file in "$program/Orvanel" "$song" "$font"; do
  [ -e "$file" ] || { echo "play-cpu: $file is missing"; exit 1; }
done

scratch=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
# An interrupted run still stops its servers: a JACK server left running keeps its place in
# JACK's registry of eight.
trap 'exit 130' INT TERM
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -nolisten tcp -noreset -screen 0 1024x768x24 >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 -u "$fd" display
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb JACK_NO_AUDIO_RESERVATION=1

# Real-time scheduling where the machine grants it, for both servers alike.
scheduling=--no-realtime
if chrt -f 1 true 2>/dev/null; then scheduling=--realtime; fi
ours_server=orvanel-play-cpu-a-$$ peer_server=orvanel-play-cpu-b-$$
for name in "$ours_server" "$peer_server"; do
  jackd -n "$name" "$scheduling" -t 10000 -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
  pids+=($!)
  jack_wait -s "$name" -w -t 60 >/dev/null
done

# Clock ticks of a process (user + system), and per thread name.
ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
thread_ticks() {
  for task in /proc/"$1"/task/*; do
    name=$(cat "$task/comm" 2>/dev/null) || continue
    awk -v n="$name" '{ sub(/.*\) /, ""); print n "\t" $12 + $13 }' "$task/stat" 2>/dev/null || true
  done | awk -F'\t' '{ t[$1] += $2 } END { for (n in t) print n "\t" t[n] }'
}
hz=$(getconf CLK_TCK)
ratios=()
for round in $(seq "$rounds"); do
  home=$scratch/home$round
  mkdir -p "$home/home" "$home/config" -m 700 "$home/run"
  HOME=$home/home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run JACK_DEFAULT_SERVER=$ours_server \
    "$program/Orvanel" "$song" >"$scratch/player.log" 2>&1 &
  player=$!
  pids+=($player)
  JACK_DEFAULT_SERVER=$peer_server fluidsynth -a jack -o audio.jack.autoconnect=1 -i -n -q -g 0.5 \
    "$font" "$song" >"$scratch/peer.log" 2>&1 &
  peer=$!
  pids+=($peer)
  sleep "$settle"
  a0=$(ticks "$player") b0=$(ticks "$peer")
  thread_ticks "$player" >"$scratch/threads0"
  sleep $((seconds - settle))
  a1=$(ticks "$player") b1=$(ticks "$peer")
  thread_ticks "$player" >"$scratch/threads1"
  kill -TERM "$player" "$peer" 2>/dev/null || true
  wait "$player" "$peer" 2>/dev/null || true
  span=$((seconds - settle))
  read -r ours theirs ratio < <(awk -v a=$((a1 - a0)) -v b=$((b1 - b0)) -v s="$span" -v hz="$hz" \
    'BEGIN { printf "%.2f %.2f %.2f\n", 100 * a / hz / s, 100 * b / hz / s, b ? a / b : 0 }')
  threads=$(awk -F'\t' -v s="$span" -v hz="$hz" 'NR == FNR { t[$1] = $2; next }
    { d = $2 - t[$1]; if (d > 0) printf "%s %.2f%%, ", $1, 100 * d / hz / s }' \
    "$scratch/threads0" "$scratch/threads1")
  echo "round $round: player ${ours}% of a core, fluidsynth ${theirs}%, ratio $ratio (threads: ${threads%, })"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -g | awk -v limit="$limit" '{ r[NR] = $1 }
  END { m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "median ratio %.2f (limit %.1f)\n", m, limit }'
