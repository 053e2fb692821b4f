#!/usr/bin/env python3
"""A real browser talks to the real OvraBrowserHost through native messaging.

The driver lays out a sandbox home in a fresh temporary folder: a copy of the application bundle
whose Info.plist names the test extension's identity, the browser's executable inside an
application bundle of its own (the host recognises its caller by the bundle around the caller's
executable), the host registered with `ovra-bridge register`, and two test extensions -- the
one the bundle expects, and an intruder.  Both extensions run extension/agent.js: they ask this
driver's small HTTP control server for their next step, do it through native messaging and print
each outcome as a line "ovra-e2e <JSON>" (Chromium: standard error, Firefox: standard output).

Checks, in order: a one-shot report is answered; the profile report file holds the cleaned tabs;
a port answers several reports in order; `ovra-bridge tabs` lists the tabs live; after
`ovra-bridge publish` and `ovra-bridge play` the next answer is active and carries the mix and
the command under the browser's tab numbers; with the host manifest edited to allow the intruder
too, the host refuses it and writes nothing.

With --stock (a build of the freedesktop layout) the browser runs as installed, from its own
executable with no bundle around it, and reads the manifest where that browser reads a user's
manifests on Linux; the mailbox is below ~/.local/state.  The checks are the same.

Exit status: 0 passed, 1 failed (the evidence is printed), 2 usage or set-up problem.
Only the Python standard library is used.
"""

import argparse
import base64
import ctypes
import hashlib
import http.server
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import uuid
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
EXTENSION_SOURCE = HERE / "extension"

HOST_NAME = "com.ovra.app"
FIREFOX_ADDON_ID = "bridge@ovra.app"
INTRUDER_ADDON_ID = "intruder@ovra.app"
EXTENSION_ID_KEY = "OvraChromiumExtensionID"
ORIGIN_REFUSAL = "Ovra browser helper: Extension origin does not match the installed Ovra build."
APPLE_EPOCH = 978307200  # 2001-01-01 00:00:00 UTC in Unix time
INACTIVE = {"version": 1, "active": False, "mixes": {}, "commands": {}}

# Chromium builds its singleton socket path below TMPDIR and aborts past 107 bytes.
MAX_WORKSPACE_PATH = 48
# Deadlines, not expectations: a step normally takes a second or two, but a machine of two cores
# shared with other builds can stall a browser for tens of seconds, and only a real fault should
# fail a test.
STEP_TIMEOUT = 60.0
# A fresh profile can take several seconds before its extension runs, far more on a loaded machine.
STARTUP_TIMEOUT = 120.0
STARTUP_ATTEMPTS = 2


class Failure(Exception):
    pass


def chromium_id(public_key_b64):
    digest = hashlib.sha256(base64.b64decode(public_key_b64)).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


def tab_id(profile, number):
    return "extension-" + hashlib.sha256(f"{profile}:{number}".encode()).digest()[:16].hex()


# --- the browsers --------------------------------------------------------------------------


class Browser:
    """What differs between Chromium and Firefox."""

    tool_name = ""
    bundle_id = ""
    install_dir = Path()
    binary = ""
    bundle_name = ""
    executable = ""
    native_directory = ""
    # The freedesktop layout: the installed program the user starts, and the manifest folder
    # below home that this browser reads on Linux.
    stock_command = ""
    stock_native_directory = ""

    def __init__(self, root, home, stock):
        self.root = root
        self.home = home
        self.stock = stock
        self.bundle = home / "Applications" / self.bundle_name
        self.log_path = root / "browser.log"

    @property
    def manifest_path(self):
        if self.stock:
            return self.home / self.stock_native_directory / f"{HOST_NAME}.json"
        return self.home / "Library" / "Application Support" / self.native_directory / f"{HOST_NAME}.json"

    def executable_path(self):
        if self.stock:
            return self.stock_command
        return str(self.bundle / "Contents" / "MacOS" / self.executable)

    def build_bundle(self):
        macos = self.bundle / "Contents" / "MacOS"
        macos.mkdir(parents=True)
        target = macos / self.executable
        try:
            os.link(self.install_dir / self.binary, target)
        except OSError:
            # Another file system: a copy serves as well as a hard link.
            shutil.copy2(self.install_dir / self.binary, target)
        # The browser finds its data files beside its executable.
        for entry in sorted(self.install_dir.iterdir()):
            if entry.name != self.binary:
                (macos / entry.name).symlink_to(entry)
        with open(self.bundle / "Contents" / "Info.plist", "wb") as f:
            plistlib.dump({"CFBundleIdentifier": self.bundle_id, "CFBundleExecutable": self.executable}, f)

    def start(self, env):
        self.before_start()
        with open(self.log_path, "ab") as log:
            return subprocess.Popen(self.command(), env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def before_start(self):
        pass

    def after_register(self):
        pass

    def log_lines(self):
        try:
            return self.log_path.read_bytes().decode("utf-8", "replace").splitlines()
        except FileNotFoundError:
            return []


class Chromium(Browser):
    name = "Chromium"
    tool_name = "chromium"
    bundle_id = "org.chromium.Chromium"
    install_dir = Path("/usr/lib/chromium")
    binary = "chromium"
    bundle_name = "Chromium.app"
    executable = "Chromium"
    native_directory = "Chromium/NativeMessagingHosts"
    # Debian's wrapper script, which execs /usr/lib/chromium/chromium.
    stock_command = "/usr/bin/chromium"
    stock_native_directory = ".config/chromium/NativeMessagingHosts"

    def __init__(self, root, home, stock):
        super().__init__(root, home, stock)
        self.extension_dirs = []

    def install_extension(self, role, key, control):
        directory = self.root / "extensions" / role
        directory.mkdir(parents=True)
        manifest = {
            "manifest_version": 3,
            "name": f"Ovra e2e ({role})",
            "version": "1.0",
            "key": key,
            "permissions": ["nativeMessaging"],
            "host_permissions": ["http://127.0.0.1/*"],
            "background": {"service_worker": "background.js"},
        }
        (directory / "manifest.json").write_text(json.dumps(manifest, indent=2))
        (directory / "background.js").write_text(agent_source(role, control))
        self.extension_dirs.append(directory)

    def allow_extension(self, manifest, role, key):
        manifest["allowed_origins"].append(f"chrome-extension://{chromium_id(key)}/")

    def command(self):
        extensions = ",".join(str(d) for d in self.extension_dirs)
        # With this user data directory Chromium reads its native-messaging manifests exactly
        # where registration writes them for Chromium.  In stock mode it is Chromium's own
        # default, named so that every helper process names the workspace.
        return [
            self.executable_path(),
            "--headless=new",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            f"--user-data-dir={self.user_data()}",
            f"--load-extension={extensions}",
            f"--disable-extensions-except={extensions}",
            "--enable-logging=stderr",
            "--v=0",
            "about:blank",
        ]

    def user_data(self):
        if self.stock:
            return self.home / ".config" / "chromium"
        return self.home / "Library" / "Application Support" / "Chromium"

    def reset_profile(self):
        shutil.rmtree(self.user_data() / "Default", ignore_errors=True)


class Firefox(Browser):
    name = "Firefox"
    tool_name = "firefox"
    bundle_id = "org.mozilla.firefox"
    install_dir = Path("/usr/lib/firefox-esr")
    binary = "firefox-esr"
    bundle_name = "Firefox.app"
    executable = "firefox"
    native_directory = "Mozilla/NativeMessagingHosts"
    # A link to /usr/lib/firefox-esr/firefox-esr.
    stock_command = "/usr/bin/firefox-esr"
    stock_native_directory = ".mozilla/native-messaging-hosts"

    PREFERENCES = {
        "xpinstall.signatures.required": False,
        "extensions.autoDisableScopes": 0,
        # dump() in the add-on reaches Firefox's standard output.
        "browser.dom.window.dump.enabled": True,
        # The background page must not be suspended between steps.
        "extensions.background.idle.timeout": 600000,
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "datareporting.policy.dataSubmissionEnabled": False,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
        "app.update.enabled": False,
        "app.normandy.enabled": False,
        "extensions.update.enabled": False,
        "browser.safebrowsing.update.enabled": False,
        "network.captive-portal-service.enabled": False,
        "network.connectivity-service.enabled": False,
    }

    def __init__(self, root, home, stock):
        super().__init__(root, home, stock)
        self.profile = root / "profile"

    def install_extension(self, role, key, control):
        addon_id = FIREFOX_ADDON_ID if role == "main" else INTRUDER_ADDON_ID
        manifest = {
            "manifest_version": 3,
            "name": f"Ovra e2e ({role})",
            "version": "1.0",
            "browser_specific_settings": {"gecko": {"id": addon_id}},
            "permissions": ["nativeMessaging"],
            "host_permissions": ["http://127.0.0.1/*"],
            "background": {"scripts": ["background.js"]},
        }
        extensions = self.profile / "extensions"
        extensions.mkdir(parents=True, exist_ok=True)
        # An add-on placed in the profile is installed at start-up under its own identity.
        with zipfile.ZipFile(extensions / f"{addon_id}.xpi", "w", zipfile.ZIP_DEFLATED) as xpi:
            xpi.writestr("manifest.json", json.dumps(manifest, indent=2))
            xpi.writestr("background.js", agent_source(role, control))

    def allow_extension(self, manifest, role, key):
        manifest["allowed_extensions"].append(INTRUDER_ADDON_ID)

    def before_start(self):
        lines = [f"user_pref({json.dumps(k)}, {json.dumps(v)});" for k, v in self.PREFERENCES.items()]
        (self.profile / "user.js").write_text("\n".join(lines) + "\n")

    def command(self):
        return [self.executable_path(), "-profile", str(self.profile), "-no-remote", "--headless", "about:blank"]

    def after_register(self):
        if self.stock:
            return
        # Linux Firefox reads user manifests from ~/.mozilla/native-messaging-hosts only.
        link = self.home / ".mozilla" / "native-messaging-hosts"
        link.parent.mkdir(parents=True, exist_ok=True)
        link.symlink_to(self.manifest_path.parent)

    def reset_profile(self):
        for entry in self.profile.iterdir():
            if entry.name != "extensions":
                if entry.is_dir() and not entry.is_symlink():
                    shutil.rmtree(entry, ignore_errors=True)
                else:
                    entry.unlink()


BROWSERS = {"chromium": Chromium, "firefox": Firefox}


def agent_source(role, control):
    config = json.dumps({"role": role, "control": control})
    return f"const OVRA_E2E = {config};\n" + (EXTENSION_SOURCE / "agent.js").read_text()


# --- the control server --------------------------------------------------------------------


class Control:
    """Hands each extension its next step; remembers which roles have asked."""

    def __init__(self):
        self.lock = threading.Lock()
        self.queues = {}
        self.polled = set()
        control = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
                role = (query.get("role") or [""])[0]
                body = json.dumps(control.take(role)).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                # The extensions' origins are not ours; no host permission is needed this way.
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def take(self, role):
        with self.lock:
            self.polled.add(role)
            queue = self.queues.get(role)
            return queue.pop(0) if queue else {"op": "wait"}

    def give(self, role, step):
        with self.lock:
            self.queues.setdefault(role, []).append(step)

    def has_polled(self, role):
        with self.lock:
            return role in self.polled

    def forget_polls(self):
        with self.lock:
            self.polled.clear()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# --- processes -----------------------------------------------------------------------------

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphans among our descendants (a host its browser left behind) become our children."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def process_table():
    """(pid, parent pid, state, executable, command line) of every process we may look at."""
    table = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            cmdline = (entry / "cmdline").read_bytes().decode("utf-8", "replace")
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        try:
            exe = os.readlink(entry / "exe")
        except OSError:
            exe = ""
        table.append((int(entry.name), int(fields[1]), fields[0], exe, cmdline))
    return table


def our_processes(root):
    """Live processes that are ours for certain: our children (orphans included, see
    become_subreaper) and whatever runs from, or names, our workspace."""
    marker = str(root) + os.sep
    me = os.getpid()
    return sorted(pid for pid, ppid, state, exe, cmdline in process_table()
                  if pid != me and state != "Z" and (ppid == me or exe.startswith(marker) or marker in cmdline))


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_process(process, grace=5.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        # A browser that held hundreds of tabs can take long to give its memory back, even killed.
        process.wait(60)


def end_leftovers(root):
    """Ends every process left behind (browser helpers, hosts), each by its id; returns those
    that would not end."""
    deadline = time.monotonic() + 10.0
    signal_to_send = signal.SIGTERM
    while time.monotonic() < deadline:
        reap()
        left = our_processes(root)
        if not left:
            return []
        for pid in left:
            try:
                os.kill(pid, signal_to_send)
            except ProcessLookupError:
                pass
        time.sleep(0.3)
        signal_to_send = signal.SIGKILL
    reap()
    return our_processes(root)


# --- the run -------------------------------------------------------------------------------


class Run:
    def __init__(self, browser_class, app, narrate, keep, stock=False):
        self.stock = stock
        self.narrate = narrate
        self.keep = keep
        base = tempfile.gettempdir()
        self.root = Path(tempfile.mkdtemp(prefix="ovra-e2e-", dir=base))
        if len(str(self.root)) > MAX_WORKSPACE_PATH:
            shutil.rmtree(self.root)
            raise Failure(f"temporary folder {self.root} is too long for Chromium's socket path; set TMPDIR shorter")
        self.home = self.root / "h"
        self.tmp = self.root / "t"
        self.home.mkdir(mode=0o700)  # private whatever the umask: the programs refuse a home others can write
        self.tmp.mkdir()
        self.source_app = app
        self.app = self.home / "Applications" / "Ovra.app"
        self.tool = self.app / "Contents" / "MacOS" / "ovra-bridge"
        self.browser = browser_class(self.root, self.home, stock)
        self.keys = {role: (EXTENSION_SOURCE / f"{role}.key").read_text().strip() for role in ("main", "intruder")}
        self.process = None
        self.control = None
        self.startup_seconds = None
        self.records = []
        self.log_seen = 0
        self.evidence = []
        self.env = {
            "HOME": str(self.home),
            "TMPDIR": str(self.tmp),
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
        }
        if stock:
            self.mailbox = self.home / ".local" / "state" / "ovra" / "browser-extensions" / self.browser.bundle_id
        else:
            self.mailbox = (self.home / "Library" / "Application Support" / "com.ovra.app" / "Browser Extensions"
                            / self.browser.bundle_id)
        self.profile = str(uuid.uuid4())
        self.intruder_profile = str(uuid.uuid4())

    # Narration and evidence.

    def say(self, text, pause=True):
        if self.narrate:
            print(f"\n== {text}", flush=True)
            if pause:
                time.sleep(0.8)

    def show(self, label, value):
        text = value if isinstance(value, str) else json.dumps(value, indent=2, sort_keys=True)
        self.evidence.append(f"{label}:\n{text}")
        if self.narrate:
            print(f"   {label}:\n" + "\n".join("     " + line for line in text.splitlines()), flush=True)

    def ok(self, message):
        if self.narrate:
            print(f"   ok: {message}", flush=True)

    def check(self, condition, message):
        if not condition:
            raise Failure(message)
        self.ok(message)

    # Set-up.

    def install_app(self):
        shutil.copytree(self.source_app, self.app, symlinks=True)
        info_path = self.app / "Contents" / "Info.plist"
        with open(info_path, "rb") as f:
            info = plistlib.load(f)
        info[EXTENSION_ID_KEY] = chromium_id(self.keys["main"])
        with open(info_path, "wb") as f:
            plistlib.dump(info, f)

    def tool_run(self, *args):
        result = subprocess.run([str(self.tool), *args], env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=30)
        self.show(f"ovra-bridge {' '.join(args)} (exit {result.returncode})",
                  (result.stdout + result.stderr).rstrip() or "(no output)")
        if result.returncode != 0:
            raise Failure(f"ovra-bridge {' '.join(args)} failed with status {result.returncode}")
        return result

    def setup(self):
        for path in (self.source_app / "Contents" / "MacOS" / "OvraBrowserHost",
                     self.source_app / "Contents" / "MacOS" / "ovra-bridge",
                     self.browser.install_dir / self.browser.binary):
            if not os.access(path, os.X_OK):
                raise Failure(f"{path} is missing; build the project and install the browsers (make deps)")
        self.install_app()
        if not self.stock:
            self.browser.build_bundle()
        self.control = Control()
        for role in ("main", "intruder"):
            self.browser.install_extension(role, self.keys[role], self.control.url)

        self.say(f"Registering the host with {self.browser.name}")
        self.tool_run("register", self.browser.tool_name)
        self.browser.after_register()
        manifest = json.loads(self.browser.manifest_path.read_text())
        self.show("host manifest", manifest)
        self.check(Path(manifest["path"]).resolve() == (self.app / "Contents" / "MacOS" / "OvraBrowserHost").resolve(),
                   "the manifest points at the bundle's host")
        if self.stock:
            self.check_doctor()

    def check_doctor(self):
        """The tool's own verdict on this browser, before the browser proves it."""
        result = subprocess.run([str(self.tool), "doctor", "--json"], env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=30)
        try:
            problems = [p for p in json.loads(result.stdout).get("problems", [])
                        if p.get("subject") in (self.browser.name, "Ovra")]
        except (ValueError, AttributeError):
            raise Failure(f"ovra-bridge doctor --json did not print JSON: {result.stdout!r} {result.stderr!r}")
        self.show("ovra-bridge doctor, this browser's problems", problems or "(none)")
        self.check(not problems, f"ovra-bridge doctor finds nothing in the way of {self.browser.name}")

    def launch(self):
        for attempt in range(1, STARTUP_ATTEMPTS + 1):
            self.say(f"Starting headless {self.browser.name} with the test extensions (attempt {attempt})")
            self.control.forget_polls()
            started = time.monotonic()
            self.process = self.browser.start(self.env)
            while time.monotonic() < started + STARTUP_TIMEOUT and self.process.poll() is None:
                if self.control.has_polled("main") and self.control.has_polled("intruder"):
                    self.startup_seconds = time.monotonic() - started
                    self.ok(f"both extensions are running in {self.browser.name} after {self.startup_seconds:.1f} s")
                    return
                time.sleep(0.1)
            status = self.process.poll()
            end_process(self.process)
            end_leftovers(self.root)
            self.process = None
            self.evidence.append(f"start-up attempt {attempt} failed (browser exit status {status})")
            # A retry starts from a clean profile; the extensions themselves stay.
            self.browser.reset_profile()
        raise Failure(f"{self.browser.name} did not run the test extensions within {STARTUP_TIMEOUT:.0f} s")

    # Steps.

    def new_records(self):
        lines = self.browser.log_lines()
        fresh = lines[self.log_seen:]
        self.log_seen = len(lines)
        for line in fresh:
            at = line.find("ovra-e2e {")
            if at < 0:
                continue
            try:
                record, _ = json.JSONDecoder().raw_decode(line, at + len("ovra-e2e "))
            except ValueError:
                continue
            self.records.append(record)

    def wait_records(self, role, step, count, timeout=STEP_TIMEOUT):
        """The first `count` records of a step, or all of them once the step has ended."""
        deadline = time.monotonic() + timeout
        while True:
            self.new_records()
            mine = [r for r in self.records if r.get("role") == role and r.get("step") == step]
            ended = any("error" in r or "done" in r for r in mine)
            if len(mine) >= count or ended:
                return mine
            if time.monotonic() > deadline:
                raise Failure(f"no outcome from the {role} extension for step {step!r} within {timeout:.0f} s")
            if self.process.poll() is not None:
                raise Failure(f"{self.browser.name} ended early with status {self.process.returncode}")
            time.sleep(0.05)

    def one_shot(self, role, step, report):
        self.control.give(role, {"op": "oneshot", "id": step, "report": report})
        record = self.wait_records(role, step, 1)[0]
        self.show(f"{role} extension, {step}", record)
        return record

    def port(self, role, step, reports):
        self.control.give(role, {"op": "port", "id": step, "reports": reports})
        records = self.wait_records(role, step, len(reports) + 1)
        self.show(f"{role} extension, {step}", records)
        return records

    def report(self, tabs, profile=None, **lists):
        return {"profile": (profile or self.profile).lower(), "version": 1, "tabs": tabs, **lists}

    def stored_report(self):
        path = self.mailbox / f"profile-{self.profile.upper()}.json"
        self.check(path.is_file(), f"the profile report file {path.name} exists")
        stored = json.loads(path.read_text())
        self.show(path.name, stored)
        return stored

    def mailbox_snapshot(self):
        snapshot = {}
        for entry in sorted(self.mailbox.iterdir()):
            st = entry.stat()
            snapshot[entry.name] = (st.st_size, st.st_mtime_ns, entry.read_bytes())
        return snapshot

    def run(self):
        self.setup()
        self.launch()
        concert = {"id": 11, "playing": True, "url": "https://media.example/watch?v=42&t=7#comments",
                   "title": "Concert"}
        radio = {"id": 12, "playing": False, "url": "http://user:secret@radio.example:8080/live/a.mp3?s=abc#top",
                 "title": "Radio", "route": "speakers"}
        settings = {"id": 13, "playing": False, "url": "chrome://settings/", "title": "Settings"}
        clip = {"id": 14, "playing": True, "url": "https://video.example/clip?x=1", "title": "Clip"}
        cleaned = {
            11: {"id": 11, "playing": True, "url": "https://media.example/watch", "title": "Concert"},
            12: {"id": 12, "playing": False, "url": "http://radio.example:8080/live/a.mp3", "title": "Radio",
                 "route": "speakers"},
        }

        self.say("A one-shot report: sendNativeMessage starts the host for one message")
        record = self.one_shot("main", "one-shot", self.report([concert, radio, settings]))
        self.check(record.get("answer") == INACTIVE, "the one-shot report is answered (inactive: nothing published)")
        stored = self.stored_report()
        self.check(stored.get("version") == 1 and isinstance(stored.get("date"), (int, float)),
                   "the stored report is dated, version 1")
        self.check(stored.get("tabs") == [cleaned[11], cleaned[12]],
                   "the profile report file holds the cleaned tabs (query, fragment and user dropped; "
                   "the settings page left out)")

        self.say("A port: connectNative keeps one host for several reports")
        records = self.port("main", "port-merge", [
            self.report([clip]),
            self.report([], closedTabIDs=[14]),
            self.report([concert, radio]),
        ])
        answers = [r for r in records if "answer" in r]
        self.check([r.get("seq") for r in answers] == [0, 1, 2] and all(r["answer"] == INACTIVE for r in answers),
                   "the port answers each of the three reports")
        self.check(records[-1].get("done") == 3 and "error" not in records[-1], "the port closed cleanly")
        self.check(self.stored_report().get("tabs") == [cleaned[11], cleaned[12]],
                   "after a merge and a close the file holds the two tabs again")

        self.say("The application side lists the tabs live")
        ids = {n: tab_id(self.profile.upper(), n) for n in (11, 12)}
        if self.narrate:
            self.tool_run("tabs", "--browser", self.browser.tool_name)
        listing = self.tool_run("tabs", "--browser", self.browser.tool_name, "--json")
        self.check_inventory(listing.stdout, ids, cleaned)

        self.say("The application publishes mixes and asks tab 11 to play")
        mixes = {
            ids[11]: {"gain": 0.5, "spatial": True, "x": 1.5, "y": 0, "z": -2, "earlyReflections": 0.25},
            ids[12]: {"gain": 0.75, "spatial": False, "x": 0, "y": 0, "z": 0},
        }
        self.publish_and_play(mixes, ids[11])

        # No pause here: the command is fresh for 6 s only.
        self.say("The extension's next report: the answer is active and carries the mix and the command", pause=False)
        record = self.one_shot("main", "after-publish", self.report([]))
        answer = record.get("answer", {})
        self.check(answer.get("active") is True, "the answer is active")
        self.check(answer.get("mixes") == {"11": mixes[ids[11]], "12": mixes[ids[12]]},
                   "the mixes arrive under the tab numbers 11 and 12")
        command = answer.get("commands", {}).get("11")
        self.check(set(answer.get("commands", {})) == {"11"} and command and command.get("play") is True,
                   "the play command arrives under tab number 11")

        self.say("A port again: three different reports, three different answers, in order")
        self.publish_and_play(mixes, ids[11])
        records = self.port("main", "port-order", [
            self.report([], openTabIDs=[11]),
            self.report([radio], openTabIDs=[12]),
            self.report([concert, radio]),
        ])
        answers = [r.get("answer", {}) for r in records if "answer" in r]
        expected = [
            ({"11"}, {"11"}),
            ({"12"}, set()),
            ({"11", "12"}, {"11"}),
        ]
        got = [(set(a.get("mixes", {})), set(a.get("commands", {}))) for a in answers]
        self.check(got == expected and all(a.get("active") for a in answers),
                   "each answer covers exactly the tabs of its own report, in the order sent")

        self.intruder()

    def check_inventory(self, output, ids, cleaned):
        try:
            listing = json.loads(output)
        except ValueError:
            raise Failure("ovra-bridge tabs --json did not print JSON")
        entries = {e.get("id"): e for e in listing if isinstance(e, dict)} if isinstance(listing, list) else {}
        for number, identifier in ids.items():
            entry = entries.get(identifier, {})
            self.check(entry.get("browser") == self.browser.bundle_id and entry.get("state") == "live"
                       and entry.get("profile") == self.profile.upper() and entry.get("tab") == cleaned[number],
                       f"ovra-bridge tabs lists tab {number} live as {identifier}")

    def publish_and_play(self, mixes, tab):
        path = self.root / "mixes.json"
        path.write_text(json.dumps(mixes))
        self.tool_run("publish", "--browser", self.browser.tool_name, "--keep-alive", str(path))
        # play carries the fresh mixes over into its own write.  A command lives 6 s, so each
        # step that expects one is preceded by its own publish and play; a publisher left running
        # would not help: its bridge holds no commands and its next rewrite would drop this one.
        self.tool_run("play", "--browser", self.browser.tool_name, tab)
        self.wait_for_state(lambda state: tab in state.get("commands", {})
                            and all(k in state.get("mixes", {}) for k in mixes),
                            "the state file to carry the mixes and the play command")

    def state(self):
        try:
            return json.loads((self.mailbox / "mix.json").read_text())
        except (OSError, ValueError):
            return {}

    def wait_for_state(self, predicate, what, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            state = self.state()
            if predicate(state):
                self.show("mix.json", state)
                return state
            time.sleep(0.05)
        self.show("mix.json", self.state())
        raise Failure(f"timed out waiting for {what}")

    def intruder(self):
        report = self.report([{"id": 21, "playing": True, "url": "https://x.example/", "title": "X"}],
                             profile=self.intruder_profile)
        self.say("An intruder: a second extension whose identity is not the bundle's")
        record = self.one_shot("intruder", "intruder-not-allowed", report)
        self.check("error" in record, "while the manifest does not allow it, the browser itself refuses its call")
        turned_away = record["error"]

        self.say("The manifest is edited to allow the intruder too: now the browser starts the host for it")
        manifest = json.loads(self.browser.manifest_path.read_text())
        self.browser.allow_extension(manifest, "intruder", self.keys["intruder"])
        self.browser.manifest_path.write_text(json.dumps(manifest, indent=2))
        self.show("edited host manifest", manifest)
        refusals_before = sum(ORIGIN_REFUSAL in line for line in self.browser.log_lines())
        before = self.mailbox_snapshot()
        record = self.one_shot("intruder", "intruder-allowed", report)
        self.check("error" in record and "answer" not in record, "the intruder's call fails")
        # A different failure than before: the browser did start the host this time.
        self.check(record["error"] != turned_away, f"it fails differently ({record['error']!r}): the host was started")
        if isinstance(self.browser, Chromium):
            deadline = time.monotonic() + STEP_TIMEOUT
            refusals = 0
            while time.monotonic() < deadline:
                refusals = sum(ORIGIN_REFUSAL in line for line in self.browser.log_lines())
                if refusals > refusals_before:
                    break
                time.sleep(0.05)
            self.check(refusals_before == 0 and refusals > refusals_before,
                       f"the host refused it: {ORIGIN_REFUSAL!r} in Chromium's log")
        # Firefox posts a host's standard error to its Browser Console only: the evidence there is
        # the failed call and the untouched mailbox.
        time.sleep(0.5)
        after = self.mailbox_snapshot()
        self.show("mailbox after the intruder", sorted(after))
        self.check(after == before, "the host wrote nothing for the intruder")

    # Teardown and reporting.

    def finish(self):
        end_process(self.process)
        left = end_leftovers(self.root)
        if self.control:
            self.control.close()
        return left

    def dump_evidence(self):
        print("---- evidence ----", file=sys.stderr)
        # Mailbox dates count seconds since 2001-01-01 UTC: the clock tells how old each file is.
        print(f"clock now: {time.time() - APPLE_EPOCH:.3f}", file=sys.stderr)
        for item in self.evidence:
            print(item, file=sys.stderr)
        print("---- extension records ----", file=sys.stderr)
        self.new_records()
        for record in self.records:
            print(json.dumps(record), file=sys.stderr)
        # Without a system bus both browsers complain about D-Bus on every turn; that is noise.
        lines = [line for line in self.browser.log_lines() if "dbus" not in line.lower() and "d-bus" not in line.lower()]
        print(f"---- {self.browser.name} log (last 80 lines, D-Bus noise left out) ----", file=sys.stderr)
        for line in lines[-80:]:
            print(line, file=sys.stderr)
        if self.mailbox.is_dir():
            print("---- mailbox ----", file=sys.stderr)
            for entry in sorted(self.mailbox.iterdir()):
                print(f"{entry.name}: {entry.read_bytes()[:2000].decode('utf-8', 'replace')}", file=sys.stderr)


def drive(run, label, keep=False):
    """Runs a road (`run()`), shows its evidence when it fails, ends every process it started and
    removes its workspace unless kept.  Returns the exit status and what was left running."""
    status = 0
    left = []
    try:
        run.run()
    except Failure as failure:
        print(f"FAILED ({label}): {failure}", file=sys.stderr)
        run.dump_evidence()
        status = 1
    except Exception:  # a fault of the driver or an unexpected file: still show what happened
        traceback.print_exc()
        run.dump_evidence()
        status = 1
    finally:
        left = run.finish()
        if left:
            print(f"FAILED ({label}): processes left behind: {left}", file=sys.stderr)
            status = 1
        if keep:
            print(f"workspace kept: {run.root}", file=sys.stderr)
        else:
            shutil.rmtree(run.root, ignore_errors=True)
    return status, left


def road_arguments(description):
    """The command line every road shares: which browser, which bundle, and how to run it."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--browser", choices=sorted(BROWSERS), required=True)
    parser.add_argument("--app", type=Path, required=True, help="the built Ovra.app bundle")
    parser.add_argument("--narrate", action="store_true", help="explain each step for a person watching")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--stock", action="store_true",
                        help="run the browser as installed (a build of the freedesktop layout)")
    return parser


def main():
    args = road_arguments(__doc__.splitlines()[0]).parse_args()

    started = time.monotonic()
    become_subreaper()
    try:
        run = Run(BROWSERS[args.browser], args.app.resolve(), args.narrate, args.keep, args.stock)
    except Failure as failure:
        print(f"e2e set-up failed: {failure}", file=sys.stderr)
        return 2
    status, _ = drive(run, args.browser, args.keep)
    elapsed = time.monotonic() - started
    verdict = "passed" if status == 0 else "failed"
    startup = f" (browser start-up {run.startup_seconds:.1f} s)" if run.startup_seconds is not None else ""
    print(f"e2e {args.browser}: {verdict} in {elapsed:.1f} s{startup}", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
