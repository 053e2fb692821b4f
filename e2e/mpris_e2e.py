#!/usr/bin/env python3
"""The desktop's media controls on the real road: `ovra-bridge mpris` with stock headless Chromium
or Firefox and the built extension, driven through `playerctl` on a session bus of the run's own.

It reuses the extension road's sandbox (extension_e2e.py: the temporary home, the bundle, the
sound server with a null sink, the page with a looping tone, the page watched from outside the
extension) and adds a private session bus and the service on it.  Checks: the playing page gets a
player; `playerctl volume 0.25` is heard at 0.25 of the untouched tone (recorded from the sink);
`playerctl pause` pauses the page's media and `playerctl play` resumes it, twenty times each, and
the time from starting `playerctl` to the page seeing it is printed, median and worst.

Exit status: 0 passed, 1 failed (the evidence is printed), 2 usage or set-up problem.
Only the Python standard library is used.
"""

import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import extension_e2e as extension  # noqa: E402  (the extension road this one extends)
import run_e2e as road  # noqa: E402

ROUNDS = 20
PAUSED = 'document.getElementById("tone").paused'


class MprisRun(extension.ExtensionRun):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.bus = None
        self.service = None
        self.listing = None
        self.latencies = {"pause": [], "play": []}

    def setup(self):
        super().setup()
        for program in ("dbus-daemon", "playerctl"):
            if not shutil.which(program):
                raise road.Failure(f"{program} is missing; install the project's packages (make deps)")
        # A session bus of the run's own: nothing of the machine's desktop sees the players, and
        # they see nothing of it.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True)
        address = self.bus.stdout.readline().strip()
        if not address:
            raise road.Failure("the session bus did not start (dbus-daemon)")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        with open(self.root / "mpris.log", "ab") as log:
            self.service = subprocess.Popen([str(self.tool), "mpris"], env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)

    def playerctl(self, *arguments):
        result = subprocess.run(["playerctl", *arguments], env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=road.STEP_TIMEOUT)
        if result.returncode != 0 and arguments[0] != "-l":
            raise road.Failure(f"playerctl {' '.join(arguments)} failed: {result.stderr.strip()}")
        return result.stdout

    def check_service(self):
        if self.service.poll() is not None:
            log = (self.root / "mpris.log").read_text(errors="replace").strip()
            raise road.Failure(f"ovra-bridge mpris ended with status {self.service.returncode}: {log}")

    def wait_player(self):
        deadline = time.monotonic() + road.STEP_TIMEOUT
        while time.monotonic() < deadline:
            self.check_service()
            listing = self.playerctl("-l")
            players = [line for line in listing.splitlines() if line.startswith("ovra.")]
            if players:
                self.listing = listing.strip()
                self.show("playerctl -l", self.listing)
                return players
            time.sleep(0.1)
        raise road.Failure("timed out waiting for the playing page's player")

    def timed(self, player, verb, paused):
        """Seconds from starting `playerctl VERB` to the page seeing its media `paused` or not."""
        started = time.monotonic()
        self.playerctl("-p", player, verb)
        deadline = started + road.STEP_TIMEOUT
        while self.page.evaluate(PAUSED) is not paused:
            if time.monotonic() > deadline:
                raise road.Failure(f"timed out waiting for the page after playerctl {verb}")
            time.sleep(0.01)
        return time.monotonic() - started

    def run(self):
        self.setup()
        self.launch()
        url = self.page_urls["same"]
        self.wait_tab(url, lambda tab: tab.get("playing"), "the page to be listed playing")
        self.page = self.browser.page(url)
        self.wait_page(self.page, extension.MEDIA_STATE, lambda v: v and not v["paused"] and v["advancing"],
                       "the page's tone")
        players = self.wait_player()
        self.check(len(players) == 1, f"one player for the one playing page ({players})")
        player = players[0]
        self.check(self.playerctl("-p", player, "status").strip() == "Playing", "the player says Playing")

        self.say("playerctl sets the player's volume: what the browser plays follows it")
        untouched = max(self.sink_level(), self.sink_level())
        self.check(untouched > extension.AUDIBLE_RMS, f"the browser plays the tone (sink level {untouched:.3f})")
        self.playerctl("-p", player, "volume", "0.25")
        ratio = self.wait_sink_ratio(untouched, 0.25, "sink level after playerctl volume 0.25 / before")
        self.ok(f"the tone is heard at 0.25 ({ratio:.3f})")

        self.say(f"playerctl pauses and plays the page, {ROUNDS} times each")
        for _ in range(ROUNDS):
            self.latencies["pause"].append(self.timed(player, "pause", True))
            self.latencies["play"].append(self.timed(player, "play", False))
        self.check_service()
        self.wait_page(self.page, extension.MEDIA_STATE, lambda v: v and not v["paused"] and v["advancing"],
                       "the page's tone after the last play")
        self.ok("playerctl pause pauses the page and playerctl play resumes it")

    def finish(self):
        road.end_process(self.service)
        left = super().finish()
        road.end_process(self.bus)
        if self.bus is not None:
            self.bus.stdout.close()
        return left


def main():
    parser = road.road_arguments(__doc__.splitlines()[0])
    parser.add_argument("--extension", type=Path, required=True, help="the build's extension folder")
    args = parser.parse_args()
    road.become_subreaper()
    try:
        run = MprisRun(extension.BROWSERS[args.browser], args.extension.resolve(), args.narrate, args.keep,
                       args.app.resolve(), args.stock)
    except road.Failure as failure:
        print(f"mpris e2e set-up failed: {failure}", file=sys.stderr)
        return 2
    status, _ = road.drive(run, f"mpris, {args.browser}", args.keep)
    if run.listing:
        print(f"playerctl -l ({args.browser}):\n{run.listing}")
    for verb, times in run.latencies.items():
        if times:
            print(f"playerctl {verb} to the page ({args.browser}, {len(times)} times): median "
                  f"{statistics.median(times) * 1000:.0f} ms, worst {max(times) * 1000:.0f} ms")
    print(f"mpris e2e {args.browser}: {'passed' if status == 0 else 'failed'}", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
