#!/usr/bin/env python3
"""How long a play/pause command takes from `ovra-bridge` to the page, and a change to the report.

One headless browser with the built extension plays the page with a tone; nothing is published.
First the page changes its title ten times, each at another moment of the report cycle, and the
time from the change to the profile's report file holding the new title is measured (the file
read every 10 ms): the first report after a change.  Then the application side sends pause and
play in turn (`ovra-bridge pause`/`play`), each once the page shows the last one done, and the
time from the tool's start to the page's media showing the new state is measured (the page
polled every 20 ms).  With nothing mixed a command waits for the next report, so this shows the
quiet report interval.  Then the same while the application mixes the tab (a gain of 1 published
every second).  Prints each series' median and longest.  A measurement, not a test.

  python3 e2e/command_latency.py --browser chromium --app build/Ovra.app --extension build/extension
"""

import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import extension_e2e as ext  # noqa: E402
import run_e2e as road  # noqa: E402

COMMANDS = 10
PAUSED = 'document.getElementById("tone").paused'
POLL_SECONDS = 0.02


class LatencyRun(ext.ExtensionRun):
    def report_holds(self, text):
        for path in self.mailbox.glob("profile-*.json"):
            try:
                if text in path.read_text(encoding="utf-8"):
                    return True
            except (OSError, UnicodeDecodeError):
                continue
        return False

    def changes(self, page):
        latencies = []
        for number in range(COMMANDS):
            title = f"Changed {number}"
            started = time.monotonic()
            page.evaluate(f"document.title = {json.dumps(title)}")
            deadline = started + ext.STEP_TIMEOUT
            while not self.report_holds(json.dumps(title)):
                if time.monotonic() > deadline:
                    raise road.Failure(f"the report did not take the title {title!r}")
                time.sleep(0.01)
            latencies.append(time.monotonic() - started)
            # A pause, not a wait for a condition: each change at another moment of the report cycle.
            time.sleep(0.5 + (0.37 + 1.3 * number) % 3.0)
        return latencies

    def series(self, page, tab_id, settle):
        latencies = []
        for number in range(COMMANDS):
            pause = number % 2 == 0
            started = time.monotonic()
            subprocess.run([str(self.tool), "pause" if pause else "play", "--browser", self.browser.tool_name, tab_id],
                           env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30, check=True)
            deadline = started + ext.STEP_TIMEOUT
            while page.evaluate(PAUSED) is not pause:
                if time.monotonic() > deadline:
                    raise road.Failure(f"the page did not {'pause' if pause else 'play'}")
                time.sleep(POLL_SECONDS)
            latencies.append(time.monotonic() - started)
            # A pause between commands, not a wait for a condition: with nothing mixed the next
            # command comes once this one has left the answers (they carry it for 6 s, and the
            # reports come faster meanwhile), and each at another moment of the report cycle.
            time.sleep(settle + (0.37 + 1.3 * number) % 3.0)
        return latencies

    def run(self):
        self.setup()
        self.launch()
        entry = self.wait_tab(self.page_urls["same"], lambda tab: tab.get("playing"), "the page to be listed playing")
        page = self.browser.page(self.page_urls["same"])
        self.figures = {"change to report": self.changes(page)}
        self.figures["nothing mixed"] = self.series(page, entry["id"], 7.0)
        self.publish({entry["id"]: {"gain": 1, "spatial": False, "x": 0, "y": 0, "z": 0}})
        self.figures["mixed"] = self.series(page, entry["id"], 0.0)
        self.stop_publisher()


def main():
    parser = road.road_arguments(__doc__.splitlines()[0])
    parser.add_argument("--extension", type=Path, required=True)
    args = parser.parse_args()
    road.become_subreaper()
    run = LatencyRun(ext.BROWSERS[args.browser], args.extension.resolve(), args.narrate, args.keep,
                     args.app.resolve(), args.stock)
    status, _ = road.drive(run, f"command latency, {args.browser}", args.keep)
    if status == 0:
        for label, latencies in run.figures.items():
            what = "" if label == "change to report" else "command to page "
            print(f"{args.browser} {label}: {what}median {statistics.median(latencies):.2f} s, "
                  f"longest {max(latencies):.2f} s ({len(latencies)} times: "
                  f"{', '.join(f'{v:.2f}' for v in latencies)})", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
