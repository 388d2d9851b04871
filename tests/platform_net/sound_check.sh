#!/usr/bin/env bash
# Real playback through a private PulseAudio server whose only sink is a null
# sink: play_tool sounds a tone and a sound file, parec records the sink's
# monitor, sox measures the pitch. Also checks that each call returned only
# after its sound had ended. Usage: sound_check.sh PLAY_TOOL (KEEP=1 keeps the
# recordings in /tmp/mervok-sound.*)
set -uo pipefail
tool=$1

for t in pulseaudio parec sox; do
  command -v "$t" >/dev/null || { echo "sound_check: $t is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/mervok-sound.XXXXXX)
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
failed=0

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

# check NAME WANT_HZ WANT_MS TOOL_ARGS...: plays while recording the sink.
# The null sink hands on its sound in blocks of up to two seconds, so the
# recorder runs on a while after the play returned.
check() {
  local name=$1 want_hz=$2 want_ms=$3 rec=$work/$1.wav spent stats hz ms
  shift 3
  timeout 30 parec -d nul.monitor --channels=1 --latency-msec=50 --file-format=wav "$rec" &
  local recorder=$!
  sleep 0.5
  spent=$(timeout 20 "$tool" "$@") || { echo "FAIL $name: play_tool failed" >&2; failed=1; }
  sleep 3
  kill "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null
  # Measured on the sound alone: the silence around it would lower the pitch.
  sox "$rec" "$work/$name-cut.wav" silence 1 0.01 1% reverse silence 1 0.01 1% reverse
  stats=$(sox "$work/$name-cut.wav" -n stat 2>&1)
  hz=$(awk '/Rough +frequency/ {print $3}' <<<"$stats")
  ms=$(awk '/Length \(seconds\)/ {printf "%d", $3 * 1000}' <<<"$stats")
  echo "$name: play took ${spent:-?} ms; recorded ${ms:-?} ms at ${hz:-?} Hz (want $want_ms ms at $want_hz Hz)"
  if [ -z "$hz" ] || [ $((hz * 10 < want_hz * 9 || hz * 10 > want_hz * 11)) = 1 ]; then
    echo "FAIL $name: pitch" >&2
    failed=1
  fi
  if [ -z "$ms" ] || [ $((ms * 10 < want_ms * 9 || ms * 10 > want_ms * 11)) = 1 ]; then
    echo "FAIL $name: not the whole sound" >&2
    failed=1
  fi
  if [ -z "$spent" ] || [ "$spent" -lt "$want_ms" ]; then
    echo "FAIL $name: returned before the sound ended" >&2
    failed=1
  fi
}

check tone 440 1500 tone 440 1500
# Another rate and channel count than the tone's, and a blank in the name.
sox -n -r 22050 -c 2 -b 16 "$work/new message.wav" synth 1.2 sine 880 vol 0.5
check file 880 1200 file "$work/new message.wav"

[ $failed = 0 ] && echo "sound_check: passed"
exit $failed
