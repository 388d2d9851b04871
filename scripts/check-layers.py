#!/usr/bin/env python3
"""Fails when a source file includes a header from a folder above its own
or beside it. The tree reads from the bottom up:

    platform < core < crypto < net, transfer
               core < config, conversation, history
    net, transfer, config, conversation, history < app < desktop < ui_win32, ui_pm, cli

config, net, transfer, conversation and history sit side by side and may not include each other;
crypto, the keys on libsodium, sits under net.
Tests, fuzz targets and benchmarks may include anything.
"""
import os
import re
import sys

BELOW = {
    "platform": set(),
    "core": {"platform"},
    "config": {"core", "platform"},
    "crypto": {"core", "platform"},
    "net": {"crypto", "core", "platform"},
    "transfer": {"crypto", "core", "platform"},
    "conversation": {"core", "platform"},
    "history": {"core", "platform"},
    "app": {"config", "net", "transfer", "crypto", "conversation", "history", "core", "platform"},
}
BELOW["desktop"] = {"app"} | BELOW["app"]
for front in ("ui_win32", "ui_pm", "cli"):
    BELOW[front] = {"desktop"} | BELOW["desktop"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    bad = []
    for layer, allowed in BELOW.items():
        root = os.path.join(top, layer)
        for dirpath, _, files in os.walk(root):
            for name in files:
                if not name.endswith((".h", ".cpp", ".rc")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    head = inc.split("/", 1)[0]
                    if "/" not in inc or head not in BELOW:
                        continue  # a file beside this one, or not one of ours
                    if head != layer and head not in allowed:
                        bad.append(f"{os.path.relpath(path, top)}: includes {inc} ({layer} may not use {head})")
    for line in bad:
        print(line)
    print(f"layers: {len(bad)} include(s) point upward or sideways")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
