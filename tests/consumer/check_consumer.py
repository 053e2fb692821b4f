#!/usr/bin/env python3
"""An application built against an installed copy of the library, checked against ovra-bridge.

Builds one consumer (c: pkg-config and the C compiler; cxx: CMake's find_package; python: none,
it loads the installed .so with ctypes) against the copy that `cmake --install` staged under
--root, then has it and the tool each list, publish and pause in a mailbox of their own, in a
home of their own, holding the same profile reports, and compares what they answer and write.

The reports are dated 30 seconds back, so that the profiles are idle (6 to 120 seconds) for the
whole run however slow the machine: what is listed does not depend on when it is asked.

Exit status: 0 passed, 1 failed.  Only the Python standard library is used.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the reference date of mailbox records.
REFERENCE_DATE = 978307200
PROFILE = "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E"
BROWSER = "chrome"
BUNDLE_ID = "com.google.Chrome"
TABS = [
    {"id": 7, "playing": True, "url": "https://example.com/a", "title": "Sound — ünïcode \"quoted\"",
     "spatialized": True, "route": "web-audio"},
    {"id": -3, "playing": False, "url": "https://example.org/b", "title": "Quiet"},
]
UNKNOWN_TAB = "extension-" + "0" * 32


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)
    print(f"ok: {message}", flush=True)


def run(command, **kwargs):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=240, **kwargs)


def succeeded(result, what):
    if result.returncode != 0:
        raise Failure(f"{what} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


# --- building the consumer ---------------------------------------------------------------------

def build(args, work):
    prefix = Path(args.root + args.prefix)
    libdir = prefix / args.libdir
    environment = dict(os.environ)
    if args.kind == "c":
        # pkg-config names the installed prefix; the sysroot maps it onto the staged copy.
        environment.update(PKG_CONFIG_PATH=str(libdir / "pkgconfig"), PKG_CONFIG_SYSROOT_DIR=args.root,
                           PKG_CONFIG_LIBDIR="")
        cflags = succeeded(run([args.pkg_config, "--cflags", "ovra-bridge"], env=environment), "pkg-config --cflags")
        libs = succeeded(run([args.pkg_config, "--libs", "ovra-bridge"], env=environment), "pkg-config --libs")
        program = work / "consumer-c"
        succeeded(run([args.cc, "-std=c99", "-Wall", "-Wextra", "-Werror", *cflags.stdout.split(),
                       Path(args.source) / "c/consumer.c", "-o", program, *libs.stdout.split()]),
                  "compiling the C consumer")
        check(str(prefix) in cflags.stdout + libs.stdout, f"pkg-config points into the copy: {cflags.stdout.strip()} "
              f"{libs.stdout.strip()}")
        return [program], {"LD_LIBRARY_PATH": str(libdir)}
    if args.kind == "cxx":
        binary = work / "cxx-build"
        succeeded(run([args.cmake, "-S", Path(args.source) / "cxx", "-B", binary, "-G", "Ninja",
                       f"-DCMAKE_CXX_COMPILER={args.cxx}", f"-DCMAKE_PREFIX_PATH={prefix}",
                       "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"]),
                  "configuring the C++ consumer")
        succeeded(run([args.cmake, "--build", binary]), "building the C++ consumer")
        cache = (binary / "CMakeCache.txt").read_text()
        check(f"OvraBridge_DIR:PATH={prefix}/" in cache, "find_package found the installed copy, not the build")
        return [binary / "consumer"], {}
    library = libdir / "libovra-bridge.so.1"
    check(library.is_file(), f"the copy holds {library.relative_to(args.root)}")
    return [sys.executable, Path(args.source) / "python/consumer.py", library], {}


class Consumer:
    """The consumer program, asked one request at a time."""

    def __init__(self, command, environment):
        self.process = subprocess.Popen([str(c) for c in command], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=environment)

    def ask(self, request):
        self.process.stdin.write(request + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise Failure(f"the consumer ended on: {request[:80]}")
        return answer.rstrip("\n")

    def close(self):
        self.process.stdin.close()
        return self.process.wait(timeout=60)


# --- the two sides -------------------------------------------------------------------------------

def home_environment(home):
    environment = dict(os.environ)
    environment["HOME"] = str(home)
    environment.pop("XDG_CONFIG_HOME", None)
    return environment


def mailbox_of(tool, home):
    """Chrome's mailbox in `home`, where the tool (and so the library) looks for it."""
    result = succeeded(run([tool, "browsers", "--json"], env=home_environment(home)), "ovra-bridge browsers")
    rows = [row for row in json.loads(result.stdout) if row.get("bundleID") == BUNDLE_ID]
    if len(rows) != 1 or not rows[0].get("mailbox"):
        raise Failure(f"ovra-bridge browsers names no mailbox for {BUNDLE_ID}: {result.stdout}")
    return Path(rows[0]["mailbox"])


def write_idle_report(mailbox):
    mailbox.mkdir(mode=0o700, parents=True, exist_ok=True)
    report = {"date": time.time() - REFERENCE_DATE - 30, "version": 1, "tabs": TABS}
    (mailbox / f"profile-{PROFILE}.json").write_text(json.dumps(report))


def state_of(mailbox):
    return json.loads((mailbox / "mix.json").read_text())


def mixes_for(kind, mixes):
    """The publication request: JSON, or the C++ consumer's words."""
    if kind != "cxx":
        return json.dumps(mixes)
    words = []
    for tab, mix in mixes.items():
        early = mix.get("earlyReflections")
        words += [tab, repr(mix["gain"]), "1" if mix["spatial"] else "0", repr(mix["x"]), repr(mix["y"]),
                  repr(mix["z"]), "-" if early is None else repr(early)]
    return " ".join(words)


def compare(args, consumer, work):
    tool = args.tool
    consumer_mailbox = mailbox_of(tool, work / "consumer-home")
    tool_home = work / "tool-home"
    tool_mailbox = mailbox_of(tool, tool_home)
    write_idle_report(consumer_mailbox)
    write_idle_report(tool_mailbox)

    def tool_run(*arguments, stdin=None):
        return subprocess.run([str(tool), *arguments], input=stdin, capture_output=True, text=True, timeout=60,
                              env=home_environment(tool_home))

    check(consumer.ask("open Netscape").startswith("error "), "an unknown browser is refused")
    check(consumer.ask(f"open {BROWSER}") == "ok", f"the consumer opens {BROWSER}")

    listed = tool_run("tabs", "--browser", BROWSER, "--idle", "--json")
    check(listed.returncode == 0, f"ovra-bridge lists the idle tabs {listed.stderr.strip()}")
    expected = json.loads(listed.stdout)
    check(len(expected) == len(TABS) and all(row["state"] == "idle" for row in expected),
          "the tool lists both tabs as idle")
    check(json.loads(consumer.ask("tabs 1")) == expected, "the consumer lists the same tabs, member for member")
    live = tool_run("tabs", "--browser", BROWSER, "--json")
    check(live.returncode == 3 and json.loads(live.stdout) == [], "the tool finds no live profile (status 3)")
    check(consumer.ask("tabs 0") == "null", "the consumer's inventory of live profiles is nothing (null)")

    ids = {row["tab"]["id"]: row["id"] for row in expected}
    check(consumer.ask(f"tabid -3 {PROFILE}") == ids[-3], "the consumer's tab identifier is the listed one")
    tab = ids[7]

    mixes = {tab: {"gain": 0.25, "spatial": True, "x": 1.5, "y": 0, "z": -1, "earlyReflections": 0.1},
             ids[-3]: {"gain": 1, "spatial": False, "x": 0, "y": 0, "z": 0}}
    answer = consumer.ask(f"publish 1 {mixes_for(args.kind, mixes)}")
    check(answer == "ok", f"the consumer publishes ({answer})")
    published = tool_run("publish", "--browser", BROWSER, "--keep-alive", "-", stdin=json.dumps(mixes))
    check(published.returncode == 0, f"the tool publishes {published.stderr.strip()}")
    consumer_state, tool_state = state_of(consumer_mailbox), state_of(tool_mailbox)
    check(consumer_state["mixes"] == tool_state["mixes"] and consumer_state["commands"] == tool_state["commands"] == {},
          "both state files hold the same mixes, written alike, and no command")
    published_mixes = consumer_state["mixes"]

    answer = consumer.ask(f"playback 0 {tab}")
    check(answer == "ok", f"the consumer pauses the tab of an idle profile ({answer})")
    paused = tool_run("pause", "--browser", BROWSER, tab)
    check(paused.returncode == 0, f"the tool pauses it {paused.stderr.strip()}")
    consumer_state, tool_state = state_of(consumer_mailbox), state_of(tool_mailbox)

    def commands(state):
        return {tab: command["play"] for tab, command in state["commands"].items()}

    check(commands(consumer_state) == commands(tool_state) == {tab: False},
          "both state files hold one pause command for the tab")
    # The tool keeps another run's mixes only while they are fresh; the application holds its own.
    check(consumer_state["mixes"] == published_mixes, "the consumer's state keeps its mixes beside the command")

    answer = consumer.ask(f"playback 1 {UNKNOWN_TAB}")
    refused = tool_run("play", "--browser", BROWSER, UNKNOWN_TAB)
    check(answer.startswith("error ") and refused.returncode == 1,
          f"a tab nobody reported is refused by both ({answer}; {refused.stderr.strip()})")

    links = json.loads(succeeded(tool_run("links", BROWSER, "--json"), "ovra-bridge links").stdout)
    expected_store = links[0]["store"] if links[0]["store"] is not None else "none"
    check(consumer.ask(f"store {BROWSER}") == expected_store, f"both give the same store page ({expected_store})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kind", choices=["c", "cxx", "python"], required=True)
    parser.add_argument("--root", required=True, help="the DESTDIR the copy was installed into")
    parser.add_argument("--prefix", required=True, help="the installation prefix")
    parser.add_argument("--libdir", required=True, help="the library folder, relative to the prefix")
    parser.add_argument("--source", required=True, help="tests/consumer in the source tree")
    parser.add_argument("--tool", required=True, help="the ovra-bridge to compare with")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--cxx", default="c++")
    parser.add_argument("--pkg-config", default="pkg-config")
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix=f"ovra-consumer-{args.kind}-"))
    try:
        command, environment = build(args, work)
        for home in ("consumer-home", "tool-home"):
            (work / home).mkdir()
        consumer_environment = home_environment(work / "consumer-home")
        consumer_environment.update(environment)
        consumer = Consumer(command, consumer_environment)
        try:
            compare(args, consumer, work)
        finally:
            status = consumer.close()
        check(status == 0, "the consumer ends with status 0")
    except (Failure, subprocess.TimeoutExpired, OSError) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"consumer {args.kind}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
