#!/usr/bin/env python3
"""What the extension costs while nothing is mixed: a real browser's streams at the sound server and its CPU.

The same headless browser runs twice, with and without the built extension, each time with TABS
tabs of a page that plays a quiet tone and nothing published; for SECONDS it counts the
browser's streams at the sound server (PulseAudio's sink inputs, sampled each second) and adds up
the CPU time of every process of the browser (from /proc).  It prints both runs side by side.
A measurement, not a test: it passes whatever it measures.

  python3 e2e/idle_cost.py --browser chromium --app build/Ovra.app --extension build/extension
"""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import extension_e2e as ext  # noqa: E402
import run_e2e as road  # noqa: E402

TABS = 20
SECONDS = 60
# Tabs start their tones and the extension settles before the measurement starts.
WARM_UP_SECONDS = 10
TICKS = 100  # os.sysconf("SC_CLK_TCK") on Linux


def tree(root_pid):
    table = road.process_table()
    pids, grown = {root_pid}, True
    while grown:
        grown = False
        for pid, ppid, _, _, _ in table:
            if ppid in pids and pid not in pids:
                pids.add(pid)
                grown = True
    return pids


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICKS


class CostRun(ext.ExtensionRun):
    with_extension = True

    def setup(self):
        super().setup()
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

    def streams(self):
        result = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.env, capture_output=True,
                                text=True, timeout=10)
        return len([line for line in result.stdout.splitlines() if line.strip()])

    def run(self):
        self.setup()
        self.process = self.browser.start(self.env)
        if self.with_extension:
            self.wait_tab(self.page_urls["same"], lambda tab: True, "the page to be listed live", ext.STARTUP_TIMEOUT)
        else:
            self.browser.page(self.page_urls["same"])
        for _ in range(TABS - 1):
            self.browser.open(self.page_urls["same"], window=False)
        deadline = time.monotonic() + WARM_UP_SECONDS
        while time.monotonic() < deadline:
            time.sleep(0.5)
        pids = tree(self.process.pid)
        start = cpu_seconds(pids)
        samples = []
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            samples.append(self.streams())
            time.sleep(1)
        pids |= tree(self.process.pid)
        self.figures = {"cpu seconds": cpu_seconds(pids) - start, "streams": (min(samples), max(samples))}


def main():
    parser = road.road_arguments(__doc__.splitlines()[0])
    parser.add_argument("--extension", type=Path, required=True)
    args = parser.parse_args()
    road.become_subreaper()
    results = {}
    for with_extension in (False, True):
        run = CostRun(ext.BROWSERS[args.browser], args.extension.resolve(), False, args.keep, args.app.resolve(),
                      args.stock)
        run.with_extension = with_extension
        status, _ = road.drive(run, f"idle cost, {args.browser}", args.keep)
        if status != 0:
            return status
        results["with" if with_extension else "without"] = run.figures
    for label, figures in results.items():
        low, high = figures["streams"]
        print(f"{args.browser} {label:7} extension: {TABS} tabs, {SECONDS} s: browser CPU "
              f"{figures['cpu seconds']:.1f} s ({100 * figures['cpu seconds'] / SECONDS:.1f} % of a core), "
              f"streams at the sound server {low}-{high}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
