#!/usr/bin/env python3
"""Each library sees its own headers and those of the libraries it links,
and no other: an include of a header it may not use does not compile.

For each case a source file of the library stands in for it: its compile
command (from the build's compile_commands.json) compiles a one-line file
that includes the header."""
import json
import os
import shlex
import subprocess
import sys
import tempfile

# source of the library | headers it must see | headers it must not find
CASES = [
    ("common/text.cpp", ["common/json.h"], ["platform/folders.h", "common/http_server.h"]),
    ("platform/window_system.cpp", ["platform/process.h", "common/text.h"],
     ["suite/ombrix_paths.h"]),
    ("suite/loopback.cpp", ["suite/ombrix_paths.h", "platform/folders.h"],
     ["tracker/app/settings.h", "map/core/paths.h", "tests/support/fake_clock.h"]),
    ("tracker/feed/live_feed.cpp", ["common/http_server.h", "suite/live_feed_record.h"],
     ["map/simlink/sim_data.h", "tracker/ui/tracker_window.h", "logbook/entry.h",
      "tracker/input/frames.h"]),
    # Sentaro's folders in their order: base < input < recording < app.
    ("tracker/input/frames.cpp", ["tracker/base/constants.h"],
     ["tracker/recording/flight_state.h", "tracker/app/settings.h"]),
    ("tracker/recording/airport_lookup.cpp",
     ["tracker/input/frames.h", "tracker/base/tracker_settings.h"],
     ["tracker/app/settings.h", "tracker/app/tracker_core.h", "tracker/feed/live_feed.h"]),
    ("tracker/app/tracker_core.cpp", ["tracker/recording/track_logger.h"],
     ["tracker/feed/live_feed.h", "tracker/ui/tracker_window.h"]),
    ("map/core/paths.cpp", ["suite/ombrix_paths.h"], ["map/server/routes.h", "logbook/entry.h"]),
    ("map/simlink/sim_data.cpp", ["map/core/config.h"], ["map/aviation/items.h"]),
    ("logbook/entry.cpp", ["suite/ombrix_paths.h"],
     ["map/core/paths.h", "tracker/base/constants.h", "logbook/ui/ledaro_app.h",
      "common/../tests/support/fake_clock.h"]),
    ("tests/logbook/entry_test.cpp", ["logbook/entry.h", "tests/support/fake_clock.h"],
     ["map/core/paths.h"]),
]


def compile_command(database, source):
    for entry in database:
        if os.path.relpath(entry["file"], ROOT) == source:
            args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
            out, skip = [], False
            for a in args:
                if skip:
                    skip = False
                elif a in ("-o", "-c"):
                    skip = True
                elif a != entry["file"]:
                    out.append(a)
            return out, entry["directory"]
    raise SystemExit(f"{source} is not in the build's compile commands")


def compiles(command, directory, header, scratch):
    path = os.path.join(scratch, "probe.cpp")
    with open(path, "w") as f:
        f.write(f'#include "{header}"\n')
    run = subprocess.run(command + ["-fsyntax-only", path], cwd=directory,
                         capture_output=True, text=True)
    return run.returncode == 0, run.stderr


def main():
    global ROOT
    build = os.path.abspath(sys.argv[1])
    ROOT = os.path.abspath(sys.argv[2])
    with open(os.path.join(build, "compile_commands.json")) as f:
        database = json.load(f)
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for source, seen, unseen in CASES:
            command, directory = compile_command(database, source)
            for header in seen:
                ok, err = compiles(command, directory, header, scratch)
                if not ok:
                    print(f"FAIL: {source} cannot include {header}:\n{err}")
                    failures += 1
            for header in unseen:
                ok, err = compiles(command, directory, header, scratch)
                # Not found itself, not a header it includes.
                if ok or f"{header}: No such file" not in err:
                    print(f"FAIL: {source} includes {header}" + ("" if ok else f":\n{err}"))
                    failures += 1
    print("all cases passed" if failures == 0 else f"{failures} case(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
