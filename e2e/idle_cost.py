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
so that each is compared in the same windows.  With --floor the floor extension (floor_extension/:
one port to the host and a report of the short form's size every 3 s, nothing else) runs beside
them too, and each build's cost is also given above it: the part of the cost that is the
extension's own rather than the browser's native messaging.
With --empty an extension whose background does nothing runs beside them as well: what an
extension costs by being there, before any message.

Each browser starts at its own moment, and one started last may still be busy with its start-up
when the window begins: the browsers' tabs are opened one of each in turn once all have started,
the CPU of each is followed in slices until none is still falling (at most SETTLE_LIMIT_SECONDS
more), and each round says in which order they started.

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
import tempfile
import threading
import time
import uuid
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import extension_e2e as ext  # noqa: E402
import run_e2e as road  # noqa: E402

SECONDS = 60
# After the last tab opened: pages load, tones start, the extension's first reports go out.
# Firefox runs deferred start-up work for about half a minute.
WARM_UP_SECONDS = 30
# Then slices of this long, until the last slice of every browser is no lower than the one before
# by more than SETTLE_TOLERANCE (% of one core, or that share of the slice before, the larger).
SETTLE_SLICE_SECONDS = 5
SETTLE_TOLERANCE = (0.5, 0.15)
SETTLE_LIMIT_SECONDS = 60
FLOOR_SOURCE = Path(__file__).resolve().parent / "floor_extension"
FLOOR = "floor"
EMPTY = "empty"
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


def build_floor(folder, tabs, connects=True):
    """The floor extension laid out as a build's extension folder (chromium/ unpacked, the Firefox
    add-on packed), under the identities the host expects, its report naming `tabs` open tabs.
    Without `connects`, its background is empty: the cost of an extension merely being there."""
    manifest = json.loads((FLOOR_SOURCE / "manifest.json").read_text())
    # Numbers of the size the browsers give their tabs in a fresh profile, so that the report
    # is as long as the real one's short form.
    settings = (f"export const PROFILE = {json.dumps(str(uuid.uuid4()))};\n"
                f"export const OPEN_TAB_IDS = {json.dumps(list(range(1000, 1000 + tabs)))};\n")
    manifests = {
        "chromium": {**manifest, "key": ext.DEVELOPMENT_KEY.read_text().strip(),
                     "background": {"service_worker": "background.js", "type": "module"}},
        "firefox": {**manifest, "background": {"scripts": ["background.js"], "type": "module"},
                    "browser_specific_settings": {"gecko": {"id": road.FIREFOX_ADDON_ID,
                                                            "strict_min_version": "128.0"}}},
    }
    background = (FLOOR_SOURCE / "background.js").read_text() if connects else ""
    files = {"background.js": background, "settings.js": settings}
    chromium = folder / "chromium"
    chromium.mkdir(parents=True)
    (chromium / "manifest.json").write_text(json.dumps(manifests["chromium"], indent=1))
    for name, text in files.items():
        (chromium / name).write_text(text)
    with zipfile.ZipFile(folder / "ovra-firefox.xpi", "w") as xpi:
        xpi.writestr("manifest.json", json.dumps(manifests["firefox"], indent=1))
        for name, text in files.items():
            xpi.writestr(name, text)
    return folder


class CostRun(ext.ExtensionRun):
    with_extension = True
    # The floor reports no tabs: it is ready once its first report is stored.
    floor = False
    empty = False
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

    def open_tab(self):
        # No DevTools session on the pages: an attached one would cost a page time of its own.
        # A tab never shown defers loading its media, so a tone plays only in a window of its
        # own; silent pages are background tabs, as most of a user's tabs are.
        self.browser.devtools.call("Target.createTarget", {"url": self.url, "newWindow": self.page == "tone"})

    def wait_tabs(self):
        """Firefox opens every address of its command line in a tab of its own."""
        deadline = time.monotonic() + ext.STARTUP_TIMEOUT
        while len(self.browser.remote().call("WebDriver:GetWindowHandles")) < self.tabs_wanted:
            if time.monotonic() > deadline:
                raise road.Failure(f"Firefox did not open {self.tabs_wanted} tabs")
            time.sleep(0.5)

    @property
    def lists_tabs(self):
        return self.with_extension and not self.floor and not self.empty

    def live_tabs(self):
        return sum(1 for e in self.tabs() if e.get("state") == "live" and e.get("tab", {}).get("url") == self.url)

    def prepare(self):
        """Starts the browser with its first tab."""
        self.setup()
        self.process = self.browser.start(self.env)
        if self.lists_tabs:
            self.wait_tab(self.url, lambda tab: True, "the page to be listed live", ext.STARTUP_TIMEOUT)
        elif isinstance(self.browser, ext.ChromiumWithExtension):
            deadline = time.monotonic() + ext.STARTUP_TIMEOUT
            while not any(i.get("url") == self.url for i in self.browser.devtools.call("Target.getTargets")["targetInfos"]):
                if time.monotonic() > deadline:
                    raise road.Failure("the first page did not open")
                time.sleep(0.2)

    def settled(self):
        """With the extension: every tab listed live (a condition with a deadline, not a pause);
        with the floor, its report stored."""
        deadline = time.monotonic() + ext.STARTUP_TIMEOUT
        if self.floor:
            while not any(self.mailbox.glob("profile-*.json")):
                if time.monotonic() > deadline:
                    raise road.Failure("the floor extension's report was not stored")
                time.sleep(0.5)
            return
        if not self.lists_tabs:
            return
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


def open_tabs(runs):
    """The browsers' other tabs, one of each in turn: a Chromium whose 100 tabs are a minute younger
    than another's is still busy with them when the window begins, well after its CPU stopped
    falling."""
    chromium = [run for run in runs if run.chromium]
    for _ in range(max((run.tabs_wanted for run in chromium), default=1) - 1):
        for run in chromium:
            run.open_tab()
    for run in runs:
        if not run.chromium:
            run.wait_tabs()


def settle(runs):
    """Waits until no browser's CPU is still falling from its start-up; returns how long it took."""
    started = time.monotonic()
    before = None
    while True:
        rates = [figures["total"] for figures in measure(runs, SETTLE_SLICE_SECONDS)]
        if before is not None:
            falling = [b - r > max(SETTLE_TOLERANCE[0], SETTLE_TOLERANCE[1] * b) for b, r in zip(before, rates)]
            if not any(falling) or time.monotonic() - started >= SETTLE_LIMIT_SECONDS:
                return time.monotonic() - started
        before = rates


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
    labels = ["without"] + [label for label, _ in args.extension] + extra_labels(args)
    shift = number % len(labels)
    floor_folder = tempfile.TemporaryDirectory(prefix="ovra-floor-") if extra_labels(args) else None
    runs = []
    for label in labels[shift:] + labels[:shift]:
        if label in (FLOOR, EMPTY):
            folder = build_floor(Path(floor_folder.name) / label, tabs, connects=label == FLOOR)
        else:
            folder = dict(args.extension).get(label, args.extension[0][1])
        run = CostRun(ext.BROWSERS[browser], folder.resolve(), False, args.keep, args.app.resolve(), args.stock)
        run.label = label
        run.with_extension = label != "without"
        run.floor = label == FLOOR
        run.empty = label == EMPTY
        run.tabs_wanted = tabs
        run.page = args.page
        runs.append(run)
    try:
        for run in runs:
            run.prepare()
        open_tabs(runs)
        for run in runs:
            run.settled()
        deadline = time.monotonic() + WARM_UP_SECONDS
        while time.monotonic() < deadline:
            time.sleep(0.5)
        if args.profile:
            profile_chromium(next(r for r in runs if r.lists_tabs), args.seconds)
            return None
        settled_after = settle(runs)
        figures = measure(runs, args.seconds)
        result = {run.label: figure for run, figure in zip(runs, figures)}
        for position, run in enumerate(runs):
            result[run.label]["started"] = position + 1
        result["settled after"] = settled_after
        return result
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
        if floor_folder is not None:
            floor_folder.cleanup()


def extra_labels(args):
    return ([FLOOR] if args.floor else []) + ([EMPTY] if args.empty else [])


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
    parser.add_argument("--floor", action="store_true",
                        help="also run the floor extension (a port and a short report every 3 s) to compare with")
    parser.add_argument("--empty", action="store_true",
                        help="also run an extension whose background does nothing (what being installed costs)")
    parser.add_argument("--stock", action="store_true", help="run the browsers as installed (freedesktop build)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    args = parser.parse_args()
    if args.cores:
        low, _, high = args.cores.partition("-")
        os.sched_setaffinity(0, range(int(low), int(high or low) + 1))
    road.become_subreaper()

    samples = {}
    labels = [label for label, _ in args.extension] + extra_labels(args)
    for number in range(args.rounds):
        for browser in args.browser:
            for tabs in args.tabs:
                result = pair(args, browser, tabs, number)
                if result is None:
                    continue
                samples.setdefault((browser, tabs), []).append(result)
                line = "  ".join(f"{label} {result[label]['total'] - result['without']['total']:+.2f}" for label in labels)
                streams = " ".join(f"{label} {result[label]['streams']}" for label in ["without"] + labels)
                order = ", ".join(sorted(["without"] + labels, key=lambda label: result[label]["started"]))
                print(f"round {number + 1}: {browser} {tabs} tabs: without {result['without']['total']:.2f} % of a core; "
                      f"added: {line}; streams {streams}; started {order}; "
                      f"settled {result['settled after']:.0f} s after the warm-up", flush=True)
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
        if args.floor:
            for label in [label for label in labels if label != FLOOR]:
                median, low, high, level = median_interval([r[label]["total"] - r[FLOOR]["total"] for r in results])
                kinds = "  ".join(f"{kind} {statistics.median(r[label]['kinds'][kind] - r[FLOOR]['kinds'][kind] for r in results):+.2f}"
                                  for kind in KINDS)
                print(f"  {label:8} above the floor {median:+.2f} [{low:+.2f}, {high:+.2f}, {100 * level:.0f} %]   {kinds}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
