#!/usr/bin/env python3
"""ovra-bridge mpris as a user runs it, on a private session bus (run under dbus-run-session),
with playerctl as the client, against mailboxes that the test writes as the browsers' hosts would.

Every wait is for a condition, with a deadline generous enough for a busy two-core machine.

  dbus-run-session -- python3 mpris_program_test.py --tool PATH --playerctl PATH [unittest args]
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, where mailbox dates count from.
REFERENCE_DATE = 978307200
# A wait for the service or the bus gives up after this long (seconds).
DEADLINE = 60
# The bridge's lifetime: a report or state file older than this no longer counts (seconds).
LIFETIME = 6
# Hosts rewrite a live profile's report this often (seconds), as the extension reports.
REPORT_INTERVAL = 1.5

PROFILE = "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E"
OTHER_PROFILE = "0F1A2B3C-4D5E-4A6C-9D8E-7C1D5E2A3B4F"
PROFILE_ELEMENT = "p7C1D5E2A_3B4F_4A6C_9D8E_0F1A2B3C4D5E"

TOOL = None
PLAYERCTL = None


def now():
    return time.time() - REFERENCE_DATE


def tab_id(profile, tab):
    return "extension-" + hashlib.sha256(f"{profile}:{tab}".encode()).hexdigest()[:32]


def tab(number, playing, title=None, url=None):
    return {"id": number, "playing": playing, "url": url or f"https://example.com/{number}",
            "title": f"Tab {number}" if title is None else title}


def replace_file(path, data):
    """Writes `data` (bytes) as the mailbox's writers do: a temporary, then a rename onto the name."""
    temporary = path + ".tmp-test"
    with open(temporary, "wb") as f:
        f.write(data)
    os.rename(temporary, path)


class Host:
    """What the browsers' hosts keep in a mailbox: each profile's report, rewritten while it lives."""

    def __init__(self, mailbox):
        self.mailbox = mailbox
        self.reports = {}  # profile -> raw bytes of the report's tabs, or a list of tabs
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def report(self, profile, tabs):
        with self.lock:
            self.reports[profile] = tabs
            self._write(profile, tabs)

    def quit(self, profile):
        """The profile stops reporting, as when its browser quits; its file stays and ages."""
        with self.lock:
            self.reports.pop(profile, None)

    def stop(self):
        self.stopped.set()
        self.thread.join()

    def _write(self, profile, tabs):
        path = os.path.join(self.mailbox, f"profile-{profile}.json")
        if isinstance(tabs, bytes):
            body = b'{"date":' + repr(now()).encode() + b',"version":1,"tabs":' + tabs + b"}"
        else:
            body = json.dumps({"date": now(), "version": 1, "tabs": tabs}).encode()
        replace_file(path, body)

    def _run(self):
        while not self.stopped.wait(REPORT_INTERVAL):
            with self.lock:
                for profile, tabs in self.reports.items():
                    self._write(profile, tabs)


class Follower:
    """`playerctl --follow`, which prints a property again only when the player signals that it
    changed (PropertiesChanged)."""

    def __init__(self, player, what):
        self.lines = []
        self.process = subprocess.Popen([PLAYERCTL, "-p", player, "--follow", *what], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True,
                                        errors="replace")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=DEADLINE)
        self.thread.join()
        self.process.stdout.close()


class MprisProgramTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="ovra-mpris-test-")
        self.home = os.path.join(self.scratch, "home")
        os.makedirs(self.home)
        self.env = dict(os.environ, HOME=self.home)
        browsers = json.loads(self.tool("browsers", "--json").stdout)
        self.mailboxes = {b["bundleID"]: b["mailbox"] for b in browsers}
        self.hosts = []
        self.followers = []
        self.service = None
        self.service_output = os.path.join(self.scratch, "service.log")

    def tearDown(self):
        for follower in self.followers:
            follower.stop()
        for host in self.hosts:
            host.stop()
        if self.service is not None and self.service.poll() is None:
            self.service.terminate()
            try:
                self.service.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.service.kill()
                self.service.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)

    # --- helpers ---------------------------------------------------------------------------

    def tool(self, *arguments):
        return subprocess.run([TOOL, *arguments], env=self.env, capture_output=True, text=True, timeout=DEADLINE,
                              check=True)

    def host(self, bundle_id):
        mailbox = self.mailboxes[bundle_id]
        os.makedirs(mailbox, mode=0o700, exist_ok=True)
        host = Host(mailbox)
        self.hosts.append(host)
        return host

    def start_service(self, *options):
        with open(self.service_output, "wb") as log:
            self.service = subprocess.Popen([TOOL, "mpris", *options], env=self.env, stdout=log, stderr=log,
                                            stdin=subprocess.DEVNULL)
        self.wait_for(lambda: "Serving" in self.log(), "the service to start")

    def log(self):
        with open(self.service_output, encoding="utf-8", errors="replace") as f:
            return f.read()

    def playerctl(self, *arguments, check=True):
        result = subprocess.run([PLAYERCTL, *arguments], capture_output=True, text=True, timeout=DEADLINE,
                                errors="replace")
        if check and result.returncode != 0:
            self.fail(f"playerctl {' '.join(arguments)}: status {result.returncode}\n{result.stderr}\n"
                      f"service:\n{self.log()}")
        return result.stdout

    def players(self):
        listed = self.playerctl("-l", check=False)
        return {line for line in listed.splitlines() if line.startswith("ovra.")}

    def wait_for(self, condition, what):
        deadline = time.monotonic() + DEADLINE
        while True:
            if self.service is not None and self.service.poll() is not None:
                self.fail(f"the service ended (status {self.service.returncode}) while waiting for {what}:\n{self.log()}")
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                self.fail(f"no {what} within {DEADLINE} s; service:\n{self.log()}")
            time.sleep(0.1)

    def wait_for_players(self, expected):
        self.wait_for(lambda: self.players() == expected, f"players {sorted(expected)} (have {sorted(self.players())})")

    def follow(self, player, *what):
        follower = Follower(player, what)
        self.followers.append(follower)
        return follower

    def state(self, bundle_id):
        path = os.path.join(self.mailboxes[bundle_id], "mix.json")
        try:
            with open(path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return None

    def bus_property(self, player, interface, name):
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", f"--dest=org.mpris.MediaPlayer2.{player}",
             "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get", f"string:{interface}",
             f"string:{name}"], capture_output=True, text=True, timeout=DEADLINE, check=True)
        return reply.stdout.strip()

    # --- cases -----------------------------------------------------------------------------

    def test_lists_players(self):
        chromium = self.host("org.chromium.Chromium")
        chromium.report(PROFILE, [tab(7, True), tab(8, False)])
        # Firefox is registered only after the service started.
        shutil.rmtree(self.mailboxes["org.mozilla.firefox"], ignore_errors=True)
        self.start_service()
        self.wait_for_players({f"ovra.chromium.{PROFILE_ELEMENT}.tab7"})
        firefox = self.host("org.mozilla.firefox")
        firefox.report("default", [tab(3, True)])
        self.wait_for_players({f"ovra.chromium.{PROFILE_ELEMENT}.tab7", "ovra.firefox.default.tab3"})
        # A tab that starts playing gets one too; a browser or profile left out gets none.
        chromium.report(PROFILE, [tab(7, True), tab(8, True)])
        self.wait_for_players({f"ovra.chromium.{PROFILE_ELEMENT}.tab7", f"ovra.chromium.{PROFILE_ELEMENT}.tab8",
                               "ovra.firefox.default.tab3"})
        self.service.terminate()
        self.assertEqual(self.service.wait(timeout=DEADLINE), 0, self.log())
        self.service = None
        self.wait_for_players(set())
        self.start_service("--leave-out", "firefox", "--leave-out-profile", PROFILE.lower())
        chromium.report(OTHER_PROFILE, [tab(1, True)])
        self.wait_for_players({"ovra.chromium.p0F1A2B3C_4D5E_4A6C_9D8E_7C1D5E2A3B4F.tab1"})

    def test_names_and_metadata(self):
        chromium = self.host("org.chromium.Chromium")
        chromium.report(PROFILE, [tab(7, True, title="Song \u2014 Artist", url="https://music.example/listen")])
        self.start_service()
        player = f"ovra.chromium.{PROFILE_ELEMENT}.tab7"
        self.wait_for_players({player})
        metadata = self.playerctl("-p", player, "metadata", "--format",
                                  "{{xesam:title}}|{{xesam:url}}|{{mpris:trackid}}").strip()
        # playerctl quotes an object path.
        self.assertEqual(metadata, f"Song \u2014 Artist|https://music.example/listen|'/com/ovra/app/chromium/"
                                   f"{PROFILE_ELEMENT}/tab7'")
        self.assertEqual(self.playerctl("-p", player, "status").strip(), "Playing")
        # A new title is signalled.
        title = self.follow(player, "metadata", "xesam:title")
        self.wait_for(lambda: title.lines == ["Song \u2014 Artist"], "the title followed")
        chromium.report(PROFILE, [tab(7, True, title="Next song", url="https://music.example/listen")])
        self.wait_for(lambda: title.lines[-1:] == ["Next song"], "a signal of the new title")
        root = "org.mpris.MediaPlayer2"
        self.assertIn("Chromium \u2014 Next song", self.bus_property(player, root, "Identity"))
        self.assertIn("com.ovra.app", self.bus_property(player, root, "DesktopEntry"))
        for name, value in [("CanQuit", "false"), ("CanRaise", "false")]:
            self.assertIn(value, self.bus_property(player, root, name), name)
        for name, value in [("CanPlay", "true"), ("CanPause", "true"), ("CanControl", "true"), ("CanGoNext", "false"),
                            ("CanGoPrevious", "false"), ("CanSeek", "false")]:
            self.assertIn(value, self.bus_property(player, root + ".Player", name), name)

    def test_pause_and_play(self):
        chromium = self.host("org.chromium.Chromium")
        chromium.report(PROFILE, [tab(7, True), tab(9, True)])
        self.start_service()
        player = f"ovra.chromium.{PROFILE_ELEMENT}.tab7"
        self.wait_for_players({player, f"ovra.chromium.{PROFILE_ELEMENT}.tab9"})
        status = self.follow(player, "status")
        self.wait_for(lambda: status.lines == ["Playing"], "the status followed")
        for verb, play in [("pause", False), ("play", True), ("stop", False), ("play-pause", True)]:
            with self.subTest(verb):
                before = now()
                self.playerctl("-p", player, verb)
                commands = self.state("org.chromium.Chromium")["commands"]
                self.assertEqual(set(commands), {tab_id(PROFILE, 7)})
                command = commands[tab_id(PROFILE, 7)]
                self.assertEqual(command["play"], play)
                self.assertGreaterEqual(command["date"], before)
                # The tab as the extension then reports it; the player's status follows.
                chromium.report(PROFILE, [tab(7, play), tab(9, True)])
                shown = "Playing" if play else "Paused"
                self.wait_for(lambda: status.lines[-1:] == [shown], f"a signal of status {shown}")
                self.assertEqual(self.playerctl("-p", player, "status").strip(), shown)

    def test_volume(self):
        chromium = self.host("org.chromium.Chromium")
        chromium.report(PROFILE, [tab(7, True), tab(9, True)])
        self.start_service()
        player = f"ovra.chromium.{PROFILE_ELEMENT}.tab7"
        other = f"ovra.chromium.{PROFILE_ELEMENT}.tab9"
        self.wait_for_players({player, other})
        # What the application published: a spatial mix for tab 7, and one for tab 9.
        published = now()
        mix7 = {"gain": 0.75, "spatial": True, "x": 1, "y": -2, "z": 0.5, "earlyReflections": 0.25}
        mix9 = {"gain": 0.5, "spatial": False, "x": 0, "y": 0, "z": 0}
        replace_file(os.path.join(self.mailboxes["org.chromium.Chromium"], "mix.json"),
                     json.dumps({"date": published, "mixes": {tab_id(PROFILE, 7): mix7, tab_id(PROFILE, 9): mix9},
                                 "commands": {}}).encode())
        self.wait_for(lambda: self.playerctl("-p", other, "volume").strip() == "0.500000", "tab 9's volume 0.5")
        volume = self.follow(player, "volume")
        self.wait_for(lambda: volume.lines == ["0.750000"], "the volume followed")
        self.playerctl("-p", player, "volume", "0.25")
        self.wait_for(lambda: volume.lines[-1:] == ["0.250000"], "a signal of volume 0.25")
        state = self.state("org.chromium.Chromium")
        # Published is kept only while fresh: the service wrote within the application's file's life.
        self.assertLess(state["date"] - published, LIFETIME, "the machine took longer than a state file lives")
        self.assertEqual(state["mixes"][tab_id(PROFILE, 7)], dict(mix7, gain=0.25))
        self.assertEqual(state["mixes"][tab_id(PROFILE, 9)], mix9)
        self.assertEqual(self.playerctl("-p", player, "volume").strip(), "0.250000")
        self.assertEqual(self.playerctl("-p", other, "volume").strip(), "0.500000")
        # Kept published while the tab lives, past the life of one state file.
        first = state["date"]
        self.wait_for(lambda: self.state("org.chromium.Chromium")["date"] > first + LIFETIME, "the volume kept alive")
        self.assertEqual(self.state("org.chromium.Chromium")["mixes"][tab_id(PROFILE, 7)]["gain"], 0.25)

    def test_gone_tabs(self):
        chromium = self.host("org.chromium.Chromium")
        chromium.report(PROFILE, [tab(7, True), tab(9, True)])
        self.start_service()
        tab7 = f"ovra.chromium.{PROFILE_ELEMENT}.tab7"
        tab9 = f"ovra.chromium.{PROFILE_ELEMENT}.tab9"
        self.wait_for_players({tab7, tab9})
        chromium.report(PROFILE, [tab(9, True)])  # tab 7 closed
        self.wait_for_players({tab9})
        chromium.quit(PROFILE)  # the browser quits: its report ages
        self.wait_for_players(set())

    def test_hostile_titles(self):
        chromium = self.host("org.chromium.Chromium")
        control = "\x1b[2J\x1b]0;owned\x07line\nbreak\u0000nul\u009bcsi\u2028sep"
        huge = "x" * (1 << 20)
        chromium.report(PROFILE, [tab(1, True, title=control), tab(2, True, title=huge)])
        # Damaged files, whose players may or may not appear: bytes that are no UTF-8 inside a title,
        # and an escape of half a UTF-16 pair.
        chromium.report(OTHER_PROFILE, b'[{"id":4,"playing":true,"url":"https://example.com/4","title":"bad \xff\xfe"}]')
        chromium.report("default", [tab(5, True, title="lone \ud800 surrogate")])
        self.start_service()
        tab1 = f"ovra.chromium.{PROFILE_ELEMENT}.tab1"
        tab2 = f"ovra.chromium.{PROFILE_ELEMENT}.tab2"
        self.wait_for(lambda: {tab1, tab2} <= self.players(), "the hostile tabs' players")
        title = self.playerctl("-p", tab1, "metadata", "xesam:title")
        self.assertNotRegex(title.rstrip("\n"), "[\x00-\x1f\x7f-\x9f\u2028\u2029]")
        self.assertIn("line break nul", title)
        self.assertEqual(self.playerctl("-p", tab2, "metadata", "xesam:title").strip(), "x" * 512)
        # The bus and the service still work for everyone.
        for player in self.players():
            self.playerctl("-p", player, "metadata")
        self.playerctl("-p", tab2, "pause")
        self.assertFalse(self.state("org.chromium.Chromium")["commands"][tab_id(PROFILE, 2)]["play"])
        self.assertIsNone(self.service.poll(), self.log())


def main():
    global TOOL, PLAYERCTL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--playerctl", required=True)
    options, rest = parser.parse_known_args()
    TOOL, PLAYERCTL = options.tool, options.playerctl
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run under dbus-run-session: the test needs a private session bus")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
