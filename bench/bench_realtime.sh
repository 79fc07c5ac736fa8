#!/usr/bin/env bash
# The recorder's CPU in real time, on a private sound server, against arecord
# recording the same default device in the same run: the cost per wake-up,
# per timer tick and per repaint, which the file-speed benchmarks do not see.
# Prints CPU seconds, % of one core, the ratio to arecord and the wake-ups
# per second of each thread. BRIMLA_RT_SECONDS sets each phase's length.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${BRIMLA_RT_SECONDS:-30}
scripts/install-deps
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target BrimlaAudioRecorder brimla-record >/dev/null
recorder=$PWD/build/release/bin/BrimlaAudioRecorder
record=$PWD/build/release/bin/brimla-record
floor_src=$PWD/bench/qt_repaint_floor.cpp

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server: a null output at 44.1 kHz s16 stereo, its monitor the default input.
mkdir -p "$work/run" "$work/home" && chmod 700 "$work/run"
cat >"$work/server.pa" <<EOF
load-module module-null-sink sink_name=brimlarig rate=44100 format=s16le channels=2 sink_properties=device.description="Brimla\ bench\ output"
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/native
set-default-sink brimlarig
set-default-source brimlarig.monitor
EOF
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$work/asound.conf"
printf 'autospawn = no\n' >"$work/client.conf"
HOME=$work/home XDG_RUNTIME_DIR=$work/run pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --disable-shm=yes -F "$work/server.pa" >"$work/server.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$work/native PULSE_CLIENTCONFIG=$work/client.conf
export ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$work/asound.conf
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
# Music-like input for the whole run, played in real time.
sox -q -n -r 44100 -c 2 -b 16 -t raw "$work/music.raw" synth 30 sine 220-880 sine 330 \
  tremolo 5 40 vol 0.4
(while true; do pacat --playback --raw --rate=44100 --channels=2 --format=s16le \
  --device=brimlarig "$work/music.raw" || exit 0; done) &
pids+=($!)

# CPU from the scheduler's nanosecond run times of every thread (the tick
# counts of /proc/PID/stat are 10 ms coarse: arecord takes five in 30 s).
threads() { # "thread-name run-ns switches" for every thread of $1
  for t in /proc/"$1"/task/*; do
    [ -r "$t/status" ] || continue
    printf '%s %s %s\n' "$(tr ' ' _ <"$t/comm")" "$(cut -d' ' -f1 "$t/schedstat")" \
      "$(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status")"
  done
}
# measure NAME PID: CPU seconds over $secs, and each busy thread's CPU and
# wake-ups per second; arecord's over the same seconds, since it records all
# along (a loaded machine costs both the same, which a baseline measured
# once at the start does not see: its ratios moved by a third between runs).
declare -A cpu base
seconds_of() { awk '{t += $2} END {printf "%.9f", t / 1e9}' <<<"$1"; }
measure() {
  local name=$1 pid=$2
  local s0 s1 a0 a1
  s0=$(threads "$pid")
  a0=$(threads "$apid")
  sleep "$secs"
  s1=$(threads "$pid")
  a1=$(threads "$apid")
  cpu[$name]=$(awk -v a="$(seconds_of "$s0")" -v b="$(seconds_of "$s1")" 'BEGIN {printf "%.4f", b - a}')
  base[$name]=$(awk -v a="$(seconds_of "$a0")" -v b="$(seconds_of "$a1")" 'BEGIN {printf "%.4f", b - a}')
  printf '%-28s %7.4f s CPU  %5.2f %% of a core  (arecord meanwhile %5.2f %%)\n' "$name" \
    "${cpu[$name]}" "$(awk -v c="${cpu[$name]}" -v s="$secs" 'BEGIN {printf "%.2f", c / s * 100}')" \
    "$(awk -v c="${base[$name]}" -v s="$secs" 'BEGIN {printf "%.2f", c / s * 100}')"
  join <(awk '{c[$1] += $2; w[$1] += $3} END {for (k in c) print k, c[k], w[k]}' <<<"$s0" | sort) \
    <(awk '{c[$1] += $2; w[$1] += $3} END {for (k in c) print k, c[k], w[k]}' <<<"$s1" | sort) |
    awk -v s="$secs" '{c = ($4 - $2) / 1e6 / s; w = ($5 - $3) / s
      if (w >= 0.5 || c >= 0.05) printf "    %-22s %7.2f ms CPU/s %7.1f wake-ups/s\n", $1, c, w}'
}

# arecord on the same device, same format, for the whole run.
arecord -q -D default -f cd -t raw "$work/arecord.raw" &
apid=$!
pids+=($apid)
sleep 1
measure "arecord -f cd" "$apid"

# The recorder under a virtual display, on a private session bus.
Xvfb :97 -screen 0 1024x768x24 >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:97
{
  read -r DBUS_SESSION_BUS_ADDRESS
  read -r bus_pid
} < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
export DBUS_SESSION_BUS_ADDRESS
pids+=("$bus_pid")
export BRIMLA_REGISTRY=$work/registry.reg
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brimla]\r\n"Installed"=dword:00000001\r\n"Directory"="%s"\r\n' \
  "$work" >"$BRIMLA_REGISTRY"
mkdir -p "$work/rec" && cd "$work/rec"
"$recorder" >"$work/recorder.log" 2>&1 &
rpid=$!
pids+=($rpid)
for _ in $(seq 100); do
  "$recorder" --command 3700 >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 2
# The main window is the largest match (Qt has hidden helper windows too).
win=$(for w in $(xdotool search --pid "$rpid" --name "Brimla Audio Recorder"); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  echo "$((WIDTH * HEIGHT)) $w"
done | sort -n | tail -1 | cut -d' ' -f2)

measure "idle, meters" "$rpid"
"$recorder" --command 3100
sleep 1
measure "recording, window shown" "$rpid"
"$recorder" --command 3200
# Hidden as a minimised window is (no window manager here to minimise it).
xdotool windowunmap "$win"
sleep 1
"$recorder" --command 3100
sleep 1
measure "recording, window hidden" "$rpid"
"$recorder" --command 3200
kill "$rpid"
wait "$rpid" 2>/dev/null || true

# What any Qt window with moving meters costs here: one bar repainted at the
# display rate. The recorder's window costs this much more than the program
# recording unseen, whatever its own code does.
c++ -O2 -fPIC -o "$work/qt_repaint_floor" "$floor_src" $(pkg-config --cflags --libs Qt6Widgets)
"$work/qt_repaint_floor" >/dev/null 2>&1 &
fpid=$!
pids+=($fpid)
sleep 2
measure "Qt window, one bar at 97 ms" "$fpid"
kill "$fpid"
wait "$fpid" 2>/dev/null || true

# The command-line recorder, its events into a log as under systemd.
mkdir -p "$work/cli"
"$record" --no-settings -o "$work/cli" >"$work/record.log" 2>&1 &
cpid=$!
pids+=($cpid)
sleep 1
measure "brimla-record" "$cpid"
kill -INT "$cpid" && wait "$cpid" 2>/dev/null || true

ratio() {
  local a=${cpu[$1]} b=${base[$1]}
  awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'
}
echo
echo "ratio to arecord: shown $(ratio 'recording, window shown')" \
  "(goal <= 3, and <= 1.0 % of a core), hidden $(ratio 'recording, window hidden') (goal <= 2)," \
  "idle meters $(awk -v c="${cpu["idle, meters"]}" -v s="$secs" 'BEGIN {printf "%.2f", c / s * 100}') %" \
  "of a core (goal <= 0.5), brimla-record $(ratio brimla-record) (goal <= 1.5)"
echo "a bare Qt window repainting one bar at 97 ms: $(ratio 'Qt window, one bar at 97 ms') times arecord"
