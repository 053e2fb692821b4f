#!/usr/bin/env python3
"""What the extension costs while nothing is mixed: a real browser's CPU with and without it, side by side.

Each round starts sandboxes of the same headless browser at once, one with the built extension
(or one per build compared) and one without, each with TABS tabs of the same page (a quiet looping tone, or a
silent page) and nothing published.  Once every tab is open (and, with the extension, listed
live), both are measured over the same SECONDS window: the CPU time of every process of each
browser, the host it started included, split by kind of process, and its streams at the sound
server.  The difference of one round is one sample; rounds turn the order in which the sandboxes start,
and go through the browsers and tab counts in turn, so that the load of the machine falls on all
of them alike.  The table gives, per browser and tab count, the median difference in % of one
core with a distribution-free interval over the rounds, the same split by kind, and how often
the extension reported (from the replacements of its report file in the mailbox).
A measurement, not a test: it passes whatever it measures.

  python3 e2e/idle_cost.py --browser chromium firefox --tabs 1 20 100 --rounds 5 \\
      --app build/Ovra.app --extension build/extension --cores 4-7

Several builds (--extension old=FOLDER new=FOLDER) run side by side with the browser without one,
so that each is compared in the same windows.

With --profile (Chromium only) one run with the extension records a JavaScript profile of the
extension's background and of one page's worlds over the window, and prints where the time went.
"""

import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import extension_e2e as ext  # noqa: E402
import run_e2e as road  # noqa: E402

SECONDS = 60
# After the last tab opened: pages load, tones start, the extension's first reports go out.
# Firefox runs deferred start-up work for about half a minute.
WARM_UP_SECONDS = 30
TICKS = os.sysconf("SC_CLK_TCK")
# Short enough to be fetched whole at once: a browser opens at most 6 connections to one server,
# and media streamed from a long file holds them, so that later tabs could not even load their
# page.  A loop fetches it again (see extension_e2e.write_tone), alike with and without.
TONE_SECONDS = 30
TONE_RATE = 8000

SILENT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>A quiet page</title></head>
<body><p>Nothing plays here.</p></body></html>
"""

KINDS = ("browser", "extension", "pages", "audio", "host", "other")


def kind_of(cmdline):
    """Which part of a browser a process is, from its command line."""
    if "OvraBrowserHost" in cmdline:
        return "host"
    # Chromium's children rewrite their command line as one text with spaces.
    args = cmdline.replace("\0", " ").split()
    if "-contentproc" in args:  # Firefox's children say their kind last
        last = [a for a in args if a][-1]
        # The extension's process is one of the "tab" ones.
        return {"tab": "pages", "rdd": "audio", "utility": "audio"}.get(last, "other")
    if "--extension-process" in args:
        return "extension"
    if "--type=renderer" in args:
        return "pages"
    if any(a.startswith("--utility-sub-type=audio.") for a in args):
        return "audio"
    if not any(a.startswith("--type=") for a in args):
        return "browser"
    return "other"


def tree(table, root_pid):
    pids, grown = {root_pid}, True
    while grown:
        grown = False
        for pid, ppid, _, _, _ in table:
            if ppid in pids and pid not in pids:
                pids.add(pid)
                grown = True
    return pids


def cpu_ticks(pid):
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])  # utime, stime


class CostRun(ext.ExtensionRun):
    with_extension = True
    tabs_wanted = 20
    page = "tone"

    def setup(self):
        super().setup()
        for site in self.sites:
            # A browser that stops a download it no longer needs is no fault here.
            site.server.handle_error = lambda request, address: None
        pages = self.root / "pages"
        ext.write_tone(pages / "tone.wav", TONE_SECONDS, TONE_RATE)
        (pages / "silent.html").write_text(SILENT_PAGE)
        self.url = self.page_urls["same"]
        if self.page == "silent":
            self.url = self.page_urls["same"].replace("same.html", "silent.html")
        self.browser.start_url = self.url
        if not self.chromium:
            original_command = self.browser.command
            self.browser.command = lambda: original_command() + [self.url] * (self.tabs_wanted - 1)
        if not self.with_extension:
            # The same browser, the same pages, no extension at all.
            if hasattr(self.browser, "extension_dirs"):
                self.browser.extension_dirs = []
                original = self.browser.command
                self.browser.command = lambda: [c for c in original()
                                                if not c.startswith(("--load-extension", "--disable-extensions-except"))]
            else:
                for xpi in (self.browser.profile / "extensions").glob("*.xpi"):
                    xpi.unlink()

    @property
    def chromium(self):
        return isinstance(self.browser, ext.ChromiumWithExtension)

    def open_tabs(self):
        if self.chromium:
            # No DevTools session on the pages: an attached one would cost a page time of its own.
            # A tab never shown defers loading its media, so a tone plays only in a window of its
            # own; silent pages are background tabs, as most of a user's tabs are.
            for _ in range(self.tabs_wanted - 1):
                self.browser.devtools.call("Target.createTarget", {"url": self.url, "newWindow": self.page == "tone"})
            return
        # Firefox opens every address of its command line in a tab of its own.
        deadline = time.monotonic() + ext.STARTUP_TIMEOUT
        while len(self.browser.remote().call("WebDriver:GetWindowHandles")) < self.tabs_wanted:
            if time.monotonic() > deadline:
                raise road.Failure(f"Firefox did not open {self.tabs_wanted} tabs")
            time.sleep(0.5)

    def live_tabs(self):
        return sum(1 for e in self.tabs() if e.get("state") == "live" and e.get("tab", {}).get("url") == self.url)

    def prepare(self):
        """Starts the browser with its tabs; returns once the window may begin."""
        self.setup()
        self.process = self.browser.start(self.env)
        if self.with_extension:
            self.wait_tab(self.url, lambda tab: True, "the page to be listed live", ext.STARTUP_TIMEOUT)
        elif isinstance(self.browser, ext.ChromiumWithExtension):
            deadline = time.monotonic() + ext.STARTUP_TIMEOUT
            while not any(i.get("url") == self.url for i in self.browser.devtools.call("Target.getTargets")["targetInfos"]):
                if time.monotonic() > deadline:
                    raise road.Failure("the first page did not open")
                time.sleep(0.2)
        self.open_tabs()

    def settled(self):
        """With the extension: every tab listed live (a condition with a deadline, not a pause)."""
        if not self.with_extension:
            return
        deadline = time.monotonic() + ext.STARTUP_TIMEOUT
        while self.live_tabs() < self.tabs_wanted:
            if time.monotonic() > deadline:
                raise road.Failure(f"only {self.live_tabs()} of {self.tabs_wanted} tabs were listed live")
            time.sleep(0.5)

    def streams(self):
        result = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.env, capture_output=True,
                                text=True, timeout=10)
        return len([line for line in result.stdout.splitlines() if line.strip()])


class ReportWatch:
    """The times at which the profile's report file in the mailbox was replaced: each is one
    report the host stored."""

    def __init__(self, mailbox):
        self.mailbox = mailbox
        self.times = []
        self.stop = threading.Event()
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        seen = None
        while not self.stop.is_set():
            for path in self.mailbox.glob("profile-*.json"):
                try:
                    stat = path.stat()
                except OSError:
                    continue
                mark = (stat.st_ino, stat.st_mtime_ns)
                if mark != seen:
                    seen = mark
                    self.times.append(time.monotonic())
            time.sleep(0.02)

    def longest_gap(self, start, end):
        points = [start] + [t for t in self.times if start <= t <= end] + [end]
        return max(b - a for a, b in zip(points, points[1:]))


class Window:
    """CPU of each process of one browser over a window, sampled each second so that a process
    that ends inside it still counts up to its last sample."""

    def __init__(self, run):
        self.run = run
        self.first = {}
        self.last = {}
        self.kinds = {}
        self.streams = []
        self.sampled = False
        self.reports = ReportWatch(run.mailbox) if run.with_extension else None

    def sample(self, table):
        for pid in tree(table, self.run.process.pid):
            ticks = cpu_ticks(pid)
            if ticks is None:
                continue
            if pid not in self.first:
                # A process that starts inside the window counts from nothing.
                self.first[pid] = 0 if self.sampled else ticks
                cmdline = next((c for p, _, _, _, c in table if p == pid), "")
                self.kinds[pid] = kind_of(cmdline)
            self.last[pid] = ticks
        self.sampled = True
        self.streams.append(self.run.streams())

    def figures(self, started, ended):
        seconds = ended - started
        by_kind = {kind: 0.0 for kind in KINDS}
        for pid, ticks in self.last.items():
            by_kind[self.kinds[pid]] += (ticks - self.first[pid]) / TICKS
        share = {kind: 100 * value / seconds for kind, value in by_kind.items()}
        figures = {"total": sum(share.values()), "kinds": share, "streams": (min(self.streams), max(self.streams))}
        if self.reports:
            self.reports.stop.set()
            figures["reports per minute"] = 60 * len([t for t in self.reports.times if started <= t <= ended]) / seconds
            figures["longest gap"] = self.reports.longest_gap(started, ended)
        return figures


def measure(runs, seconds):
    windows = [Window(run) for run in runs]
    started = time.monotonic()
    end = started + seconds
    while True:
        table = road.process_table()
        for window in windows:
            window.sample(table)
        now = time.monotonic()
        if now >= end:
            break
        time.sleep(min(1.0, end - now))
    ended = time.monotonic()
    return [window.figures(started, ended) for window in windows]


def profile_chromium(run, seconds):
    """A JavaScript profile of the extension's background and of one page over the window:
    self time by function, the heaviest first."""
    devtools = run.browser.devtools
    targets = devtools.call("Target.getTargets")["targetInfos"]
    chosen = [t for t in targets if t.get("type") == "service_worker" and run.extension_id in t.get("url", "")]
    chosen += [t for t in targets if t.get("type") == "page" and t.get("url") == run.url][:1]
    sessions = []
    for target in chosen:
        session = devtools.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True})["sessionId"]
        devtools.call("Profiler.enable", session=session)
        devtools.call("Profiler.setSamplingInterval", {"interval": 200}, session=session)
        devtools.call("Profiler.start", session=session)
        sessions.append((target, session))
    time.sleep(seconds)  # the window being profiled, not a wait for a condition
    for target, session in sessions:
        profile = devtools.call("Profiler.stop", session=session)["profile"]
        deltas = profile.get("timeDeltas", [])
        interval_ms = (sum(deltas) / len(deltas) / 1000) if deltas else 0.2
        selves = {}
        for node in profile["nodes"]:
            frame = node["callFrame"]
            name = frame.get("functionName") or "(anonymous)"
            where = frame.get("url", "").rsplit("/", 1)[-1]
            key = f"{name} {where}:{frame.get('lineNumber', 0) + 1}" if where else name
            selves[key] = selves.get(key, 0) + node.get("hitCount", 0) * interval_ms
        busy = sum(v for k, v in selves.items() if k not in ("(idle)", "(program)"))
        print(f"\n{target['type']} {target.get('url', '')}: {busy:.0f} ms of JavaScript and GC in {seconds} s "
              f"({100 * busy / 1000 / seconds:.3f} % of a core)")
        for key, ms in sorted(selves.items(), key=lambda item: -item[1])[:15]:
            print(f"  {ms:9.1f} ms  {key}")


def median_interval(values):
    """The median and a distribution-free interval for it: the k-th smallest and k-th largest of
    the rounds, k as large as keeps a confidence of at least 95 % (or 1, with what it gives), since
    a round now and then catches a browser busy with something of its own.  Returns
    (median, low, high, confidence)."""
    ordered = sorted(values)
    n = len(ordered)

    def confidence(k):
        return 1 - 2 * sum(math.comb(n, i) for i in range(k)) / 2 ** n

    k = max([k for k in range(1, n // 2 + 1) if confidence(k) >= 0.95] or [1])
    if n < 2:
        return ordered[0], math.nan, math.nan, 0.0
    return statistics.median(ordered), ordered[k - 1], ordered[n - k], confidence(k)


def pair(args, browser, tabs, number):
    """One round for one browser and tab count: the browser without an extension and with each
    build, side by side; the order of their starts turns with the rounds."""
    labels = ["without"] + [label for label, _ in args.extension]
    shift = number % len(labels)
    runs = []
    for label in labels[shift:] + labels[:shift]:
        folder = dict(args.extension).get(label, args.extension[0][1])
        run = CostRun(ext.BROWSERS[browser], folder.resolve(), False, args.keep, args.app.resolve(), args.stock)
        run.label = label
        run.with_extension = label != "without"
        run.tabs_wanted = tabs
        run.page = args.page
        runs.append(run)
    try:
        for run in runs:
            run.prepare()
        for run in runs:
            run.settled()
        deadline = time.monotonic() + WARM_UP_SECONDS
        while time.monotonic() < deadline:
            time.sleep(0.5)
        if args.profile:
            profile_chromium(next(r for r in runs if r.with_extension), args.seconds)
            return None
        figures = measure(runs, args.seconds)
        return {run.label: figure for run, figure in zip(runs, figures)}
    except road.Failure as failure:
        print(f"{browser} {tabs} tabs: {failure}", file=sys.stderr)
        for run in runs:
            run.dump_evidence()
        return None
    finally:
        # Each ends what it started; the processes of all of them are children of this one, so
        # they end together.
        for run in runs:
            left = run.finish()
            if left:
                print(f"processes left behind: {left}", file=sys.stderr)
            if not args.keep:
                shutil.rmtree(run.root, ignore_errors=True)


def extension_build(text):
    """LABEL=FOLDER, or a folder alone (labelled "with")."""
    label, _, folder = text.rpartition("=")
    return (label or "with", Path(folder))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--browser", nargs="+", choices=sorted(ext.BROWSERS), required=True)
    parser.add_argument("--tabs", nargs="+", type=int, default=[20])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=SECONDS)
    parser.add_argument("--page", choices=("tone", "silent"), default="tone")
    parser.add_argument("--cores", help="run the browsers on these processors only, e.g. 4-7")
    parser.add_argument("--profile", action="store_true", help="profile the extension's JavaScript instead (Chromium)")
    parser.add_argument("--json", type=Path, help="also write every round's figures here")
    parser.add_argument("--app", type=Path, required=True, help="the built Ovra.app bundle")
    parser.add_argument("--extension", type=extension_build, nargs="+", required=True,
                        help="the build's extension folder, or several as LABEL=FOLDER to compare them")
    parser.add_argument("--stock", action="store_true", help="run the browsers as installed (freedesktop build)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    args = parser.parse_args()
    if args.cores:
        low, _, high = args.cores.partition("-")
        os.sched_setaffinity(0, range(int(low), int(high or low) + 1))
    road.become_subreaper()

    samples = {}
    labels = [label for label, _ in args.extension]
    for number in range(args.rounds):
        for browser in args.browser:
            for tabs in args.tabs:
                result = pair(args, browser, tabs, number)
                if result is None:
                    continue
                samples.setdefault((browser, tabs), []).append(result)
                line = "  ".join(f"{label} {result[label]['total'] - result['without']['total']:+.2f}" for label in labels)
                streams = " ".join(f"{label} {result[label]['streams']}" for label in ["without"] + labels)
                print(f"round {number + 1}: {browser} {tabs} tabs: without {result['without']['total']:.2f} % of a core; "
                      f"added: {line}; streams {streams}", flush=True)
    if args.json:
        args.json.write_text(json.dumps({f"{b} {t}": v for (b, t), v in samples.items()}, indent=1))
    if not samples:
        return 0 if args.profile else 1
    print(f"\nWhat the extension adds to the browser, {args.page} pages, {args.seconds} s windows, % of one core: "
          "median [interval, its confidence] over the rounds; by kind of process, median; reports a minute")
    for (browser, tabs), results in samples.items():
        base = statistics.median(r["without"]["total"] for r in results)
        print(f"{browser} {tabs} tabs (browser alone {base:.1f} %, {len(results)} rounds)")
        for label in labels:
            median, low, high, level = median_interval([r[label]["total"] - r["without"]["total"] for r in results])
            kinds = "  ".join(f"{kind} {statistics.median(r[label]['kinds'][kind] - r['without']['kinds'][kind] for r in results):+.2f}"
                              for kind in KINDS)
            reports = statistics.median(r[label]["reports per minute"] for r in results)
            gap = max(r[label]["longest gap"] for r in results)
            print(f"  {label:8} {median:+.2f} [{low:+.2f}, {high:+.2f}, {100 * level:.0f} %]   {kinds}   "
                  f"{reports:.0f} reports/min, longest gap {gap:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
