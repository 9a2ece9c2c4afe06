#!/usr/bin/env python3
"""Checks every #include "..." under src/ against the allowed direction of dependencies.

Each source file belongs to the longest folder of LAYERS that holds it; an include
may name a file of the same folder or of a folder that folder may use. The generated
build settings header may be included anywhere. Prints every forbidden include as
file:line and exits non-zero when there is one.
"""
import os
import re
import sys

PLATFORM = [
    "platform/foundation",
    "platform/graphics",
    "platform/ui",
    "platform/audio",
    "platform/net",
    "platform/clipboard",
    "platform/services",
]

# folder -> the folders it may include besides itself.
LAYERS = {
    "platform/foundation": [],
    "platform/graphics": ["platform/foundation"],
    "platform/ui": ["platform/foundation", "platform/graphics", "platform/clipboard"],
    "platform/ui/testing": ["platform/foundation", "platform/graphics", "platform/ui"],
    "platform/desktop": ["platform/foundation", "platform/graphics", "platform/ui", "platform/ui/testing",
                         "platform/clipboard"],
    "platform/audio": ["platform/foundation"],
    "platform/net": ["platform/foundation"],
    "platform/clipboard": ["platform/foundation"],
    "platform/services": ["platform/foundation"],
    "shared": PLATFORM,
    "controls": PLATFORM + ["shared"],
    "audio": PLATFORM + ["shared", "controls"],
    "document": PLATFORM + ["shared", "controls", "audio"],
    # The cloud transfers are operations of the library screen and use its dialogs.
    "transfer": PLATFORM + ["shared", "controls", "audio", "library"],
    "library": PLATFORM + ["shared", "controls", "audio"],
    "app": PLATFORM + ["shared", "controls", "audio", "document", "transfer", "library"],
}

# Files that may use less than their folder: path prefix -> folders they may not use.
# The engine and the player are services that run with or without screens; the
# application delegate tells them about the application's state.
NARROWER = {
    "audio/AudioEngine.": ["platform/ui", "controls"],
    "audio/FilePlayer.": ["platform/ui", "controls"],
    "audio/AEInputChannel.": ["platform/ui", "controls"],
}

# Single files that may use more than their folder: file -> extra folders.
EXCEPTIONS = {
    # The entry point hands the application to the desktop host.
    "app/main.cpp": ["platform/desktop"],
}

ALWAYS = ("sonabinder/",)  # generated build settings

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(rel):
    best = None
    for name in LAYERS:
        if rel == name or rel.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def check(src):
    failures = []
    for dirpath, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".hpp", ".cpp", ".c")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                failures.append(f"src/{rel}: the folder is not in the dependency table")
                continue
            allowed = {own, *LAYERS[own]}
            for prefix, removed in NARROWER.items():
                if rel.startswith(prefix):
                    allowed -= set(removed)
            allowed |= set(EXCEPTIONS.get(rel, []))
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if target.startswith(ALWAYS):
                        continue
                    if "/" not in target:
                        # A file beside this one.
                        continue
                    to = layer_of(target)
                    if to is None or to not in allowed:
                        failures.append(
                            f'src/{rel}:{number}: forbidden include "{target}" ({own} may not use {to or "an unknown folder"})')
    return failures


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src")
    failures = check(src)
    for f in failures:
        print(f)
    if failures:
        print(f"check-includes: {len(failures)} include(s) run against the allowed direction", file=sys.stderr)
        return 1
    print("check-includes: every include runs in the allowed direction")
    return 0


if __name__ == "__main__":
    sys.exit(main())
