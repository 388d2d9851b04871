#!/usr/bin/env bash
# Real playback through a private PulseAudio server whose only sink is a null
# sink: play_tool sounds a tone and a sound file, directly and through the
# program's sound thread; parec records the sink's monitor, sox measures the
# pitch. Also checks that each call returned only after its sound had ended,
# and that a stop of the sound thread ends a long tone at once, whenever it
# comes. Usage: sound_check.sh PLAY_TOOL (KEEP=1 keeps the recordings in
# /tmp/mervok-sound.*)
set -uo pipefail
tool=$1

for t in pulseaudio parec sox; do
  command -v "$t" >/dev/null || { echo "sound_check: $t is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/mervok-sound.XXXXXX)
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME/.config/pulse" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# A user's client settings with a line this library does not know: reading
# them logs a warning inside pa_simple_new, deep enough to overflow a 32 KB
# thread stack.
echo "setting-of-a-newer-version = yes" >"$HOME/.config/pulse/client.conf"
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
failed=0
# Under ThreadSanitizer: the sound server's client library is not
# instrumented, so its own locking is invisible and reported as races.
printf 'race:libpulsecommon-*.so\nrace:libpulse.so.0\n' >"$work/tsan.supp"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS }suppressions=$work/tsan.supp"

cleanup() {
  local pid
  if pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null) && kill "$pid" 2>/dev/null; then
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

pulseaudio --daemonize=yes --exit-idle-time=-1 -n --log-target=file:"$work/pulse.log" \
  --load="module-null-sink sink_name=nul" --load=module-native-protocol-unix ||
  { echo "sound_check: pulseaudio did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }
for _ in $(seq 50); do
  [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break
  sleep 0.1
done

# record NAME TOOL_ARGS...: runs play_tool while recording the sink; sets
# spent (what the tool printed), hz and ms (of the recorded sound, silence
# cut off; ms is 0 when nothing sounded). The null sink hands on its sound in
# blocks of up to two seconds, so the recorder runs on a while after the
# play returned.
record() {
  local name=$1 rec=$work/$1.wav stats
  shift
  timeout 60 parec -d nul.monitor --channels=1 --latency-msec=50 --file-format=wav "$rec" 2>/dev/null &
  local recorder=$!
  sleep 0.5
  spent=$(timeout 40 "$tool" "$@" 2>"$work/$name.err")
  local status=$?
  if [ $status != 0 ]; then
    echo "FAIL $name: play_tool failed (status $status)" >&2
    grep -v "Unknown lvalue" "$work/$name.err" >&2
    failed=1
    spent=
  fi
  sleep 3
  kill "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null
  # Measured on the sound alone: the silence around it would lower the pitch.
  sox "$rec" "$work/$name-cut.wav" silence 1 0.01 1% reverse silence 1 0.01 1% reverse
  stats=$(sox "$work/$name-cut.wav" -n stat 2>&1)
  hz=$(awk '/Rough +frequency/ {print $3}' <<<"$stats")
  ms=$(awk '/Length \(seconds\)/ {printf "%d", $3 * 1000}' <<<"$stats")
  ms=${ms:-0}
  [ "$ms" != 0 ] || hz=
}

# check NAME WANT_HZ WANT_MS TOOL_ARGS...: the whole sound at its pitch.
check() {
  local name=$1 want_hz=$2 want_ms=$3
  shift 3
  record "$name" "$@"
  echo "$name: play took ${spent:-?} ms; recorded $ms ms at ${hz:-?} Hz (want $want_ms ms at $want_hz Hz)"
  if [ -z "$hz" ] || [ $((hz * 10 < want_hz * 9 || hz * 10 > want_hz * 11)) = 1 ]; then
    echo "FAIL $name: pitch" >&2
    failed=1
  fi
  if [ $((ms * 10 < want_ms * 9 || ms * 10 > want_ms * 11)) = 1 ]; then
    echo "FAIL $name: not the whole sound" >&2
    failed=1
  fi
  if [ -z "$spent" ] || [ "$spent" -lt "$want_ms" ]; then
    echo "FAIL $name: returned before the sound ended" >&2
    failed=1
  fi
}

# check_stop NAME AFTER_MS: a 30 s tone through the sound thread, stopped
# AFTER_MS after it was asked for. The stop must not wait for the tone, and
# what sounded must end with it: at most AFTER_MS and a little.
check_stop() {
  local name=$1 after=$2
  record "$name" thread-stop 440 30000 "$after"
  echo "$name: stop took ${spent:-?} ms; recorded $ms ms (stopped after $after ms of a 30000 ms tone)"
  if [ -z "$spent" ] || [ "$spent" -gt 3000 ]; then
    echo "FAIL $name: the stop waited for the sound" >&2
    failed=1
  fi
  if [ "$ms" -gt $((after + 3000)) ]; then
    echo "FAIL $name: the tone went on after the stop" >&2
    failed=1
  fi
}

check tone 440 1500 tone 440 1500
# Another rate and channel count than the tone's, and a blank in the name.
sox -n -r 22050 -c 2 -b 16 "$work/new message.wav" synth 1.2 sine 880 vol 0.5
check file 880 1200 file "$work/new message.wav"
# The same through the sound thread and its event, as the program plays a
# notification: the thread's stack must hold the sound server's client.
check thread-tone 660 1500 thread-tone 660 1500
check thread-file 880 1200 thread-file "$work/new message.wav"
# A stop right after the request lands while the thread is setting out to
# play; one later ends a tone that is sounding.
check_stop stop-at-once 0
check_stop stop-while-sounding 1500

[ $failed = 0 ] && echo "sound_check: passed"
exit $failed
