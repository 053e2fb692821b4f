#!/usr/bin/env python3
"""The processor time ovra-bridge mpris takes while it waits, over a minute for each case:
no browser at all; a browser profile reporting five silent tabs every 1.5 s, as the extension
does; and the same with one tab playing (one player on the bus).  It runs on a private session
bus of its own and prints one line per case; it never fails on a figure.

  python3 bench/mpris/idle_cpu.py --tool build/Ovra.app/Contents/MacOS/ovra-bridge [--seconds 60]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

REFERENCE_DATE = 978307200
REPORT_INTERVAL = 1.5
PROFILE = "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E"


def cpu_seconds(pid):
    # The scheduler's count, in nanoseconds, is finer than the 10 ms ticks of /proc/PID/stat.
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def write_report(mailbox, tabs):
    path = os.path.join(mailbox, f"profile-{PROFILE}.json")
    with open(path + ".tmp-bench", "w") as f:
        json.dump({"date": time.time() - REFERENCE_DATE, "version": 1, "tabs": tabs}, f)
    os.rename(path + ".tmp-bench", path)


def measure(tool, home, mailbox, seconds, tabs):
    env = dict(os.environ, HOME=home)
    if tabs is not None:
        write_report(mailbox, tabs)
    service = subprocess.Popen([tool, "mpris"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)  # start-up is not waiting
        start = cpu_seconds(service.pid)
        began = time.monotonic()
        while time.monotonic() - began < seconds:
            time.sleep(REPORT_INTERVAL)
            if tabs is not None:
                write_report(mailbox, tabs)
        used = cpu_seconds(service.pid) - start
        elapsed = time.monotonic() - began
    finally:
        service.terminate()
        service.wait()
    return used, elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    options = parser.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ or os.environ.get("OVRA_BENCH_BUS") != "1":
        os.environ["OVRA_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

    scratch = tempfile.mkdtemp(prefix="ovra-mpris-bench-")
    try:
        home = os.path.join(scratch, "home")
        layout = subprocess.run([options.tool, "browsers", "--json"], env=dict(os.environ, HOME=home),
                                capture_output=True, text=True, check=True).stdout
        mailbox = next(b["mailbox"] for b in json.loads(layout) if b["bundleID"] == "org.chromium.Chromium")
        os.makedirs(mailbox, mode=0o700)
        silent = [{"id": n, "playing": False, "url": f"https://example.com/{n}", "title": f"Tab {n}"}
                  for n in range(1, 6)]
        playing = [dict(silent[0], playing=True)] + silent[1:]
        for case, tabs in [("no browser", None), ("five silent tabs reported every 1.5 s", silent),
                           ("one of them playing (one player)", playing)]:
            used, elapsed = measure(options.tool, home, mailbox, options.seconds, tabs)
            print(f"{case}: {used * 1000:.1f} ms of processor time in {elapsed:.0f} s = "
                  f"{100 * used / elapsed:.4f} % of one core")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
