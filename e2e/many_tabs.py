#!/usr/bin/env python3
"""Whether reports keep flowing while the extension hands mixes to many tabs at once.

One headless browser with the built extension opens TABS tabs of a silent page (or of the page
with a tone); once the inventory lists them all live, the application publishes a mix for every
one of them.  Throughout, the profile's report file in the mailbox is watched: each replacement
is one report the host stored.  It prints the longest gap between reports before and after the
publication, and how often the inventory missed tabs of the profile (not live).  Fails when a gap reached the 6 s after which the
profile's tabs leave the inventory.  A measurement of a heavy case, not a CTest test.

  python3 e2e/many_tabs.py --browser chromium --tabs 500 --app build/Ovra.app --extension build/extension
"""

import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import extension_e2e as ext  # noqa: E402
import idle_cost as cost  # noqa: E402
import run_e2e as road  # noqa: E402

# A profile's report younger than this is live.
LIVE_SECONDS = 6.0
# How long to watch after the publication.
AFTER_SECONDS = 40.0
MIX = {"gain": 0.5, "spatial": True, "x": 1, "y": 0, "z": -1}


class ManyTabsRun(cost.CostRun):
    def run(self):
        self.prepare()
        self.settled()
        watch = cost.ReportWatch(self.mailbox)
        before = time.monotonic()
        deadline = before + 10
        while time.monotonic() < deadline:
            time.sleep(0.5)  # a stretch of the quiet cadence to compare with, not a wait for a condition
        entries = [e for e in self.tabs() if e.get("state") == "live"]
        published = time.monotonic()
        self.publish({e["id"]: MIX for e in entries})
        live_samples, not_live = 0, 0
        end = published + AFTER_SECONDS
        while time.monotonic() < end:
            listing = [e for e in self.tabs() if e.get("state") == "live"]
            live_samples += 1
            if len(listing) < len(entries):
                not_live += 1
            time.sleep(0.25)
        watch.stop.set()
        self.stop_publisher()
        self.figures = {
            "tabs": len(entries),
            "longest gap before (s)": round(watch.longest_gap(before, published), 2),
            "longest gap after (s)": round(watch.longest_gap(published, end), 2),
            "reports after": len([t for t in watch.times if t >= published]),
            "inventory samples missing tabs": f"{not_live} of {live_samples}",
        }
        print(json.dumps(self.figures), flush=True)
        if self.figures["longest gap after (s)"] >= LIVE_SECONDS:
            raise road.Failure(f"no report for {self.figures['longest gap after (s)']} s after the mixes came")


def main():
    parser = road.road_arguments(__doc__.splitlines()[0])
    parser.add_argument("--extension", type=Path, required=True)
    parser.add_argument("--tabs", type=int, default=500)
    parser.add_argument("--page", choices=("tone", "silent"), default="silent")
    args = parser.parse_args()
    road.become_subreaper()
    run = ManyTabsRun(ext.BROWSERS[args.browser], args.extension.resolve(), args.narrate, args.keep,
                      args.app.resolve(), args.stock)
    run.tabs_wanted = args.tabs
    run.page = args.page
    status, _ = road.drive(run, f"many tabs, {args.browser}", args.keep)
    return status


if __name__ == "__main__":
    sys.exit(main())
