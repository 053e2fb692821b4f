#!/usr/bin/env python3
"""The whole road of a report with real programs, narrated:  scripts/demo-road.py BUILD_DIRECTORY

What `make demo` runs after building the freedesktop layout.  In a sandbox home in a fresh
temporary folder, Debian's headless Chromium, as installed, runs the extension the build made on
a local page that plays a generated tone.  The extension reports the tab through OvraBrowserHost
to the mailbox; `ovra-bridge` plays the desktop application: it lists the tab, publishes a gain
for it and pauses it; the page itself is watched through the DevTools protocol to show what
each step did there.  Nothing is faked: the browser, the extension, the host and the tool are the
ones a user runs.  The demo ends by itself, ends every process it started (the browser, the hosts
the browser started, its own sound server) by its id, and closes with what it showed.

The sandbox, the browser, the sound server and the page come from the extension's real-browser
test (e2e/extension_e2e.py), which checks the same road and more.

Exit status: 0 shown, 1 a step failed (the evidence is printed), 2 set-up problem.
"""

import json
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "e2e"))
import extension_e2e as real  # noqa: E402  (the page, the browser and its DevTools, the sandbox)
import run_e2e as road  # noqa: E402  (processes)

# What the application asks for: a quarter of the page's level, not spatialised, so that the
# level at the sound server tells the published gain directly.
DEMO_GAIN = 0.25


class Demo(real.ExtensionRun):
    def __init__(self, build):
        super().__init__(real.ChromiumWithExtension, build / "extension", True, False, build / "Ovra.app", stock=True)
        self.shown = []

    def ok(self, message):
        self.shown.append(message)
        super().ok(message)

    def show(self, label, value):
        # The inventory is shown as the tool's table for a person; its JSON stays in the evidence
        # printed on a failure.
        if label == "ovra-bridge tabs --json":
            self.evidence.append(f"{label}:\n{json.dumps(value, indent=2, sort_keys=True)}")
            return
        super().show(label, value)

    def tabs_for_a_person(self):
        result = subprocess.run([str(self.tool), "tabs", "--browser", self.browser.tool_name], env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        print("   $ ovra-bridge tabs --browser chromium", flush=True)
        for line in (result.stdout + result.stderr).rstrip().splitlines():
            print("     " + line, flush=True)

    def run(self):
        self.say("1. A sandbox home, a page that plays a tone on 127.0.0.1, and the host registered for Chromium")
        self.setup()
        print(f"   home: {self.home}\n   page: {self.page_urls['same']}", flush=True)

        self.say("2. Headless Chromium, as installed, starts with the built extension and opens the page")
        self.launch()
        url = self.page_urls["same"]

        self.say("3. The application lists the browser's tabs: the page is there, playing")
        tab = self.wait_tab(url, lambda t: t.get("playing"), "the page to be listed playing")
        self.tabs_for_a_person()
        self.ok(f"ovra-bridge tabs lists the page live and playing as {tab['id']}")
        page = self.browser.page(url)
        state = self.wait_page(page, real.MEDIA_STATE, lambda v: v and not v["paused"] and v["advancing"],
                               "what the page reports about its tone")
        self.check(state["volume"] == 1, "the page plays its tone at its own volume")
        self.show("the page's audio graphs, seen through the DevTools protocol", page.audio_graph())
        self.check(page.audio_graph()["contexts"] == 0, "without a mix the page's sound is untouched (no audio graph)")

        self.say(f"4. The application publishes a gain of {DEMO_GAIN} for the tab")
        untouched = max(self.sink_level(), self.sink_level())
        self.publish({tab["id"]: {"gain": DEMO_GAIN, "spatial": False, "x": 0, "y": 0, "z": 0}})
        ratio = self.wait_sink_ratio(untouched, DEMO_GAIN,
                                     "what the browser plays, recorded from the sound server (after / before the mix)")
        self.ok(f"the browser's sound falls to the published gain ({ratio:.3f} of what it was)")
        state = page.evaluate(real.MEDIA_STATE)
        self.show("what the page reports about its tone", state)
        self.check(state["volume"] == 1 and page.audio_graph()["contexts"] == 0,
                   "a gain below 1 rides on the element's own volume: no audio graph is built, and the page "
                   "still reads the volume it set")

        self.say("5. The application pauses the tab")
        self.stop_publisher()
        self.tool_run("pause", "--browser", self.browser.tool_name, tab["id"])
        self.wait_page(page, real.MEDIA_STATE, lambda v: v and v["paused"] and not v["advancing"],
                       "what the page reports after the pause")
        self.ok("the page sees its media paused, its playback time standing still")
        self.wait_tab(url, lambda t: t.get("playing") is False, "the paused tab to be reported not playing")
        self.tabs_for_a_person()
        self.ok("ovra-bridge tabs then lists the tab as not playing")


def main():
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[0].strip(), file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    started = time.monotonic()
    road.become_subreaper()
    try:
        demo = Demo(build)
    except road.Failure as failure:
        print(f"demo: set-up failed: {failure}", file=sys.stderr)
        return 2
    status, left = road.drive(demo, "demo")
    print(f"\n== {'Shown' if status == 0 else 'Shown before the failure'} "
          f"in {time.monotonic() - started:.0f} s, with Chromium, the extension, the host and ovra-bridge as built:")
    for line in demo.shown:
        print(f"   - {line}")
    if not left:
        print("   - every process the demo started has ended (browser, hosts, sound server); its sandbox is removed")
    return status


if __name__ == "__main__":
    sys.exit(main())
