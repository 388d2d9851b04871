#!/usr/bin/env python3
"""The console peer sounds a notification through its sound thread: two
mervok-cli peers in a private lab of network namespaces, the listener with
the speaker tone on, a private PulseAudio server with a null sink in the
machine's file system (its socket reaches into the lab). Checks that the
message's tone came out at its pitch, that the peer survived it, and that
/quit during a long tone ends the peer at once. Needs root, pulseaudio,
parec and sox. Usage: cli_sound_check.py MERVOK_CLI"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from lab import Lab, Peer, until  # noqa: E402

CLI = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "mervok-cli"
LAB = "mvsnd%d" % (os.getpid() % 10000)
TONE_HZ, TONE_S = 523, 20


def ini(dirname, name, extra=""):
    path = os.path.join(dirname, name + ".ini")
    with open(path, "w", newline="") as f:
        # Empty Hosts: each peer broadcasts, but only inside the lab.
        f.write("[Main]\r\nUserName=%s\r\n[Network]\r\nIntervalBroadcast=0\r\n%s" % (name, extra))
    return path


def start_server(work):
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_RUNTIME_DIR=os.path.join(work, "run"))
    os.makedirs(os.path.join(env["HOME"], ".config", "pulse"))
    os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
    # A line the client library does not know makes it log inside
    # pa_simple_new, deep in the sound thread's stack.
    with open(os.path.join(env["HOME"], ".config", "pulse", "client.conf"), "w") as f:
        f.write("setting-of-a-newer-version = yes\n")
    socket = os.path.join(env["XDG_RUNTIME_DIR"], "pulse", "native")
    env["PULSE_SERVER"] = "unix:" + socket
    subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n",
                    "--log-target=file:" + os.path.join(work, "pulse.log"),
                    "--load=module-null-sink sink_name=nul", "--load=module-native-protocol-unix"],
                   env=env, check=True)
    if not until(lambda: os.path.exists(socket), 5):
        sys.exit("cli_sound_check: pulseaudio did not start")
    return env


def stop_server(env):
    try:
        with open(os.path.join(env["XDG_RUNTIME_DIR"], "pulse", "pid")) as f:
            pid = int(f.read().strip())
        os.kill(pid, signal.SIGTERM)
        until(lambda: not os.path.exists("/proc/%d" % pid), 3)
    except (OSError, ValueError):
        pass


def measure(wav, work):
    """Length in ms and rough frequency of the sound in WAV, silence cut off."""
    cut = os.path.join(work, "cut.wav")
    subprocess.run(["sox", wav, cut, "silence", "1", "0.01", "1%", "reverse",
                    "silence", "1", "0.01", "1%", "reverse"], check=False)
    stats = subprocess.run(["sox", cut, "-n", "stat"], capture_output=True, text=True).stderr
    ms = re.search(r"Length \(seconds\):\s+([\d.]+)", stats)
    hz = re.search(r"Rough\s+frequency:\s+(-?\d+)", stats)
    return (int(float(ms.group(1)) * 1000) if ms else 0), (int(hz.group(1)) if hz else None)


def main():
    for tool in ("pulseaudio", "parec", "sox"):
        if not shutil.which(tool):
            sys.exit("cli_sound_check: %s is missing (scripts/install-deps.sh)" % tool)
    work = tempfile.mkdtemp(prefix="mervok-cli-sound.")
    env = start_server(work)
    lab = Lab(LAB, 2)
    failures = []
    alice = bob = recorder = None
    try:
        alice = Peer(lab, 1, CLI, ini(work, "alice", "[Sound]\r\nPlaySound=2\r\nPlayMessage=2\r\n"
                                      "BeepFreq=%d\r\nBeepTime=%d\r\n" % (TONE_HZ, TONE_S * 100)),
                     env=env)
        bob = Peer(lab, 2, CLI, ini(work, "bob"), env=env)
        for p in (alice, bob):
            if p.users(timeout=20) is None:
                sys.exit("cli_sound_check: a peer did not come up")
        for p in (alice, bob):
            p.say("/refresh")
        if not until(lambda: any(row[0] == "alice" for row in bob.users() or []), 10):
            failures.append("bob never listed alice")
        wav = os.path.join(work, "tone.wav")
        recorder = subprocess.Popen(["parec", "-d", "nul.monitor", "--channels=1", "--latency-msec=50",
                                     "--file-format=wav", wav], env=env, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        bob.say("ring ring")
        if not alice.wait_for(lambda l: l == "(bob): ring ring", 10):
            failures.append("alice never showed the message")
        time.sleep(2)
        if alice.proc.poll() is not None:
            failures.append("alice died while the tone sounded (status %s)" % alice.proc.returncode)
        start = time.monotonic()
        status = alice.quit(timeout=TONE_S)
        took = time.monotonic() - start
        time.sleep(3)  # the null sink hands on its sound in blocks of up to 2 s
        recorder.send_signal(signal.SIGINT)
        recorder.wait(5)
        ms, hz = measure(wav, work)
        print("tone: recorded %d ms at %s Hz (want %d Hz, cut short by /quit); /quit took %.2f s, status %s"
              % (ms, hz, TONE_HZ, took, status))
        if hz is None or not TONE_HZ * 0.9 <= hz <= TONE_HZ * 1.1 or ms < 500:
            failures.append("no tone at %d Hz came out" % TONE_HZ)
        if status != 0:
            failures.append("/quit ended alice with status %s" % status)
        if took > TONE_S / 2 or ms > TONE_S * 1000 / 2:
            failures.append("/quit waited for the tone")
        errors = [e for e in alice.errors if "Unknown lvalue" not in e]
        if errors:
            print("alice's stderr:", *errors, sep="\n  ")
    finally:
        for p in (alice, bob):
            if p and p.proc.poll() is None:
                p.kill()
        if recorder and recorder.poll() is None:
            recorder.kill()
        lab.down()
        stop_server(env)
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL", f, file=sys.stderr)
    print("cli_sound_check: %s" % ("passed" if not failures else "failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("cli_sound_check needs root for network namespaces")
    sys.exit(main())
