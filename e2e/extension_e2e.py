#!/usr/bin/env python3
"""The built browser extension in real headless Chromium and Firefox, from the page to `ovra-bridge` and back.

The driver reuses run_e2e.py's sandbox (a temporary home, a copy of the application bundle, the
browser inside a bundle of its own, the host registered with `ovra-bridge register`) but loads
the extension the build made (build/extension/chromium) instead of the test agent. Two local
servers on 127.0.0.1 serve a generated page with a looping tone and, from another origin, the
same tone without CORS headers. The page side is watched through the DevTools protocol over a
pipe: the page's own world shows its media elements, and the WebAudio domain the audio graphs
made in the page (by the page, or by the extension's script in the page's world).

With --stock (a build of the freedesktop layout) the browser runs as installed, from its own
executable with no bundle around it, reads the host's manifest where that browser reads a user's
manifests on Linux, and the mailbox is below ~/.local/state; the checks are the same.

Checks, in order: the page is listed live and playing by `ovra-bridge tabs`; a published gain
brings what the browser plays (recorded from the sound server's sink) to that level; a gain and
position reach the page's audio graph (element -> gain -> panner -> output) and the tab is reported
spatialized while the page reads its own volume; a page whose tone comes from another origin gets
the gain through the element's volume, is not routed through Web Audio, keeps playing and is
reported not spatialized and gain-only; `ovra-bridge pause` pauses the page's media and the tab is then reported not
playing, while the cross-origin tone alone is heard at its gain from the sink, and
`ovra-bridge play` resumes it; a closed tab leaves the inventory.

Exit status: 0 passed, 1 failed (the evidence is printed), 2 usage or set-up problem.
Only the Python standard library is used.
"""

import http.server
import json
import math
import os
import plistlib
import select
import socket
import shutil
import struct
import subprocess
import sys
import threading
import time
import wave
from functools import partial
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_e2e as road  # noqa: E402  (the sandbox, the browsers and the process handling)

REPO = Path(__file__).resolve().parent.parent
DEVELOPMENT_KEY = REPO / "extension" / "development.pub"
EXTENSION_NAME = "Ovra"

# Deadlines, not expectations (see run_e2e.py).
STEP_TIMEOUT = road.STEP_TIMEOUT
# A fresh profile, its service worker and the first report can take a while on a loaded machine.
STARTUP_TIMEOUT = road.STARTUP_TIMEOUT
TONE_HZ = 440.0
TONE_AMPLITUDE = 0.5
TONE_SECONDS = 120
SAMPLE_RATE = 22050
PUBLISH_EVERY = "1"
# The sound server's socket appears within this time of its start.
SOUND_SERVER_TIMEOUT = road.STEP_TIMEOUT
# What a level measured after the gain may differ from the published gain (glides, windowing).
GAIN_TOLERANCE = 0.05
# What the browser plays is recorded from the monitor of the sound server's null sink (the sink
# module's default name) for this long, after the first stretch is dropped: a new recording
# stream starts with whatever the server still buffers.
SINK_MONITOR = "null.monitor"
LEVEL_SECONDS = 0.5
LEVEL_SETTLE_SECONDS = 0.3
# Below this the sink is taken as silent (the tone itself is far above it).
AUDIBLE_RMS = 0.02

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>{title}</title></head>
<body><audio id="tone" src="{src}" loop autoplay></audio></body></html>
"""


def write_tone(path, seconds=TONE_SECONDS, rate=SAMPLE_RATE):
    # One second holds a whole number of periods, so seconds repeat seamlessly.  The tone is
    # longer than any run: a loop back to its start would make a browser fetch it again (the
    # test server answers no ranges), and a check could catch the media waiting.
    second = bytearray()
    for n in range(rate):
        value = TONE_AMPLITUDE * math.sin(2 * math.pi * TONE_HZ * n / rate)
        second += struct.pack("<h", int(value * 32767))
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(bytes(second) * seconds)


class Site:
    """A static folder served on 127.0.0.1 at a port of its own (so: an origin of its own)."""

    def __init__(self, folder):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), partial(Quiet, directory=str(folder)))
        self.server.daemon_threads = True
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# --- the DevTools protocol over a pipe --------------------------------------------------------

class DevTools:
    """Chromium's --remote-debugging-pipe: commands on the browser's fd 3, replies and events
    on its fd 4, each a JSON text ended by a NUL byte."""

    def __init__(self, to_browser, from_browser):
        self.to_browser = to_browser
        self.from_browser = from_browser
        self.lock = threading.Condition()
        self.next_id = 0
        self.replies = {}
        self.events = []
        self.closed = False
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        buffer = b""
        with os.fdopen(self.from_browser, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(65536)
                if not chunk:
                    break
                buffer += chunk
                *messages, buffer = buffer.split(b"\0")
                with self.lock:
                    for text in messages:
                        message = json.loads(text)
                        if "id" in message:
                            self.replies[message["id"]] = message
                        else:
                            self.events.append(message)
                    self.lock.notify_all()
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def call(self, method, params=None, session=None, timeout=STEP_TIMEOUT):
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self.lock:
            while ident not in self.replies:
                if self.closed or not self.lock.wait(max(0.0, deadline - time.monotonic())):
                    raise road.Failure(f"DevTools: no reply to {method}")
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise road.Failure(f"DevTools: {method} failed: {reply['error']}")
        return reply.get("result", {})

    def contexts(self, session):
        """The session's live execution contexts, oldest first.  A navigation clears them all in
        one event, without a destruction for each: a context from before it no longer exists."""
        live = {}
        with self.lock:
            for event in self.events:
                if event.get("sessionId") != session:
                    continue
                method = event.get("method")
                if method == "Runtime.executionContextCreated":
                    context = event["params"]["context"]
                    live[context["id"]] = context
                elif method == "Runtime.executionContextDestroyed":
                    live.pop(event["params"]["executionContextId"], None)
                elif method == "Runtime.executionContextsCleared":
                    live.clear()
        return list(live.values())

    def close(self):
        try:
            os.close(self.to_browser)
        except OSError:
            pass


class ChromiumPage:
    """One tab as the DevTools protocol sees it: its own world, and the audio graphs made in it
    (by the page or by the extension's page-world script) through the WebAudio domain."""

    def __init__(self, devtools, target, extension_id):
        self.devtools = devtools
        self.target = target
        self.session = devtools.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        devtools.call("Runtime.enable", session=self.session)
        devtools.call("WebAudio.enable", session=self.session)
        self.extension_origin = f"chrome-extension://{extension_id}"

    def audio_graph(self):
        """{"contexts": live audio contexts, "edges": {(from type, to type)}} of the tab now."""
        with self.devtools.lock:
            events = [e for e in self.devtools.events
                      if e.get("sessionId") == self.session and e.get("method", "").startswith("WebAudio.")]
        contexts, types, edges = set(), {}, {}
        for event in events:
            method, params = event["method"], event["params"]
            if method == "WebAudio.contextCreated":
                contexts.add(params["context"]["contextId"])
            elif method == "WebAudio.contextWillBeDestroyed":
                contexts.discard(params["contextId"])
            elif method == "WebAudio.audioNodeCreated":
                types[params["node"]["nodeId"]] = params["node"]["nodeType"]
            elif method == "WebAudio.nodesConnected":
                edges[(params["sourceId"], params["destinationId"])] = True
            elif method == "WebAudio.nodesDisconnected":
                edges.pop((params["sourceId"], params["destinationId"]), None)
        return {"contexts": len(contexts),
                "edges": sorted({(types.get(a, "?"), types.get(b, "?")) for a, b in edges})}

    def world(self, isolated):
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            # The newest first, as a frame's new document may be announced before its old one
            # is cleared.
            for context in reversed(self.devtools.contexts(self.session)):
                aux = context.get("auxData", {})
                if aux.get("frameId") != self.target:
                    continue
                if not isolated and aux.get("isDefault"):
                    return context["id"]
                if isolated and aux.get("type") == "isolated" and (
                        context.get("origin", "").startswith(self.extension_origin) or context.get("name") == EXTENSION_NAME):
                    return context["id"]
            time.sleep(0.05)
        raise road.Failure(f"the page's {'extension' if isolated else 'own'} world did not appear")

    def evaluate(self, expression, isolated=False):
        while True:
            context = self.world(isolated)
            try:
                result = self.devtools.call("Runtime.evaluate", {
                    "expression": expression, "contextId": context, "awaitPromise": True, "returnByValue": True,
                }, session=self.session)
                break
            except road.Failure as failure:
                # A navigation under way ends the world between choosing it and evaluating in it;
                # its clearing event is then on its way, and the next choice waits for the new one.
                if "Cannot find context" not in str(failure) or not self.gone(context):
                    raise
        if "exceptionDetails" in result:
            raise road.Failure(f"evaluation failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def gone(self, context):
        """Whether the browser announces, within a step's time, that `context` has ended."""
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            if all(c["id"] != context for c in self.devtools.contexts(self.session)):
                return True
            time.sleep(0.05)
        return False


# --- Firefox's remote protocol (Marionette) ---------------------------------------------------

class Marionette:
    """Firefox's Marionette over TCP on loopback: packets "LENGTH:JSON", commands
    [0, id, name, parameters], replies [1, id, error, result]."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=STEP_TIMEOUT)
        self.buffer = b""
        self.next_id = 0
        self.packet()  # the greeting
        self.call("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {"pageLoadStrategy": "normal"}}})

    def receive(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise road.Failure("Marionette closed the connection")
        self.buffer += chunk

    def packet(self):
        while b":" not in self.buffer:
            self.receive()
        length, _, rest = self.buffer.partition(b":")
        self.buffer = rest
        while len(self.buffer) < int(length):
            self.receive()
        data, self.buffer = self.buffer[:int(length)], self.buffer[int(length):]
        return json.loads(data)

    def call(self, name, parameters=None):
        self.next_id += 1
        data = json.dumps([0, self.next_id, name, parameters or {}]).encode()
        self.socket.sendall(str(len(data)).encode() + b":" + data)
        while True:
            message = self.packet()
            if message[0] == 1 and message[1] == self.next_id:
                if message[2]:
                    raise road.Failure(f"Marionette: {name} failed: {message[2]}")
                return message[3]

    def close(self):
        try:
            self.socket.close()
        except OSError:
            pass


class FirefoxPage:
    """One tab as Marionette sees it: the page's own world only (a probe in the extension's
    world needs Chromium)."""

    def __init__(self, marionette, handle):
        self.marionette = marionette
        self.handle = handle

    def evaluate(self, expression, isolated=False):
        assert not isolated
        self.marionette.call("WebDriver:SwitchToWindow", {"handle": self.handle, "focus": True})
        return self.marionette.call("WebDriver:ExecuteScript", {"script": f"return {expression};", "args": []})["value"]


# The page's own view of its tone.
MEDIA_STATE = """(async () => {
  const a = document.getElementById("tone");
  const t0 = a.currentTime;
  await new Promise((r) => setTimeout(r, 400));
  return {paused: a.paused, volume: a.volume, advancing: a.currentTime !== t0, src: a.currentSrc};
})()"""

# The page's own world tries to take its tone into an audio graph of its own: an element already
# routed through another graph refuses (InvalidStateError).  Only ever tried where the tone must
# already be routed, since it would otherwise capture the tone.
SECOND_SOURCE = """(() => {
  const context = new AudioContext();
  try {
    context.createMediaElementSource(document.getElementById("tone"));
    return "taken";
  } catch (error) {
    return error.name;
  } finally {
    context.close();
  }
})()"""

# --- the browser ------------------------------------------------------------------------------

class ChromiumWithExtension(road.Chromium):
    """Debian's Chromium (in a bundle of its own, or as installed) with the built extension,
    DevTools on a pipe."""

    start_url = "about:blank"
    devtools = None
    probes_graph = True

    def install(self, extension_dir, extension_id):
        self.extension_dirs = [extension_dir / "chromium"]
        self.extension_id = extension_id
        return (extension_dir / "chromium" / "manifest.json").is_file()

    def command(self):
        command = super().command()
        assert command[-1] == "about:blank"
        return command[:-1] + [
            "--disable-quic",
            "--autoplay-policy=no-user-gesture-required",
            "--remote-debugging-pipe",
            self.start_url,
        ]

    def start(self, env):
        self.before_start()
        to_browser_read, to_browser_write = os.pipe()
        from_browser_read, from_browser_write = os.pipe()
        # Above any number the child's dup2 onto 3 and 4 could clobber.
        high = [os.dup2(fd, 100 + i) for i, fd in enumerate((to_browser_read, from_browser_write))]
        for fd in (to_browser_read, from_browser_write):
            os.close(fd)

        def pipes_as_3_and_4():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        with open(self.log_path, "ab") as log:
            process = subprocess.Popen(self.command(), env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                       pass_fds=(3, 4), preexec_fn=pipes_as_3_and_4)
        for fd in high:
            os.close(fd)
        self.devtools = DevTools(to_browser_write, from_browser_read)
        return process

    def page(self, url):
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            for info in self.devtools.call("Target.getTargets")["targetInfos"]:
                if info.get("type") == "page" and info.get("url") == url:
                    return ChromiumPage(self.devtools, info["targetId"], self.extension_id)
            time.sleep(0.1)
        raise road.Failure(f"no page target for {url}")

    def open(self, url, window=False):
        # A tab never shown may have its media's loading deferred; a window of its own is shown.
        self.devtools.call("Target.createTarget", {"url": url, "newWindow": window})
        return self.page(url)

    def close(self, page):
        self.devtools.call("Target.closeTarget", {"targetId": page.target})

    def shutdown(self):
        if self.devtools:
            self.devtools.close()


class FirefoxWithExtension(road.Firefox):
    """Debian's Firefox ESR (in a bundle of its own, or as installed) with the built add-on,
    Marionette on loopback."""

    start_url = "about:blank"
    marionette = None
    probes_graph = False
    PREFERENCES = {
        **road.Firefox.PREFERENCES,
        "media.autoplay.default": 0,
        "media.autoplay.blocking_policy": 0,
        "media.block-autoplay-until-in-foreground": False,
        "media.autoplay.block-webaudio": False,
        # Marionette picks a free port and writes it to MarionetteActivePort in the profile.
        "marionette.port": 0,
        # The extension's console (the background's and the content scripts') in the log.
        "devtools.console.stdout.chrome": True,
        "devtools.console.stdout.content": True,
    }

    def install(self, extension_dir, extension_id):
        xpi = extension_dir / "ovra-firefox.xpi"
        if not xpi.is_file():
            return False
        extensions = self.profile / "extensions"
        extensions.mkdir(parents=True, exist_ok=True)
        # An add-on placed in the profile is installed at start-up under its own identity.
        shutil.copyfile(xpi, extensions / f"{road.FIREFOX_ADDON_ID}.xpi")
        return True

    def command(self):
        command = super().command()
        assert command[-1] == "about:blank"
        return command[:-1] + ["--marionette", self.start_url]

    def remote(self):
        if self.marionette is None:
            active = self.profile / "MarionetteActivePort"
            deadline = time.monotonic() + STEP_TIMEOUT
            while not active.is_file() or not active.read_text().strip():
                if time.monotonic() > deadline:
                    raise road.Failure("Firefox did not start Marionette")
                time.sleep(0.1)
            self.marionette = Marionette(int(active.read_text().strip()))
        return self.marionette

    def page(self, url):
        remote = self.remote()
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            for handle in remote.call("WebDriver:GetWindowHandles"):
                remote.call("WebDriver:SwitchToWindow", {"handle": handle, "focus": True})
                if remote.call("WebDriver:GetCurrentURL")["value"] == url:
                    return FirefoxPage(remote, handle)
            time.sleep(0.1)
        raise road.Failure(f"no tab for {url}")

    def open(self, url, window=False):
        remote = self.remote()
        handle = remote.call("WebDriver:NewWindow", {"type": "window" if window else "tab", "focus": True})["handle"]
        remote.call("WebDriver:SwitchToWindow", {"handle": handle, "focus": True})
        remote.call("WebDriver:Navigate", {"url": url})
        return FirefoxPage(remote, handle)

    def close(self, page):
        self.marionette.call("WebDriver:SwitchToWindow", {"handle": page.handle, "focus": True})
        self.marionette.call("WebDriver:CloseWindow")

    def shutdown(self):
        if self.marionette:
            self.marionette.close()


BROWSERS = {"chromium": ChromiumWithExtension, "firefox": FirefoxWithExtension}


# --- the run ----------------------------------------------------------------------------------

class ExtensionRun(road.Run):
    def __init__(self, browser_class, extension_dir, narrate, keep, app, stock=False):
        super().__init__(browser_class, app, narrate, keep, stock)
        self.extension_dir = extension_dir
        self.extension_id = road.chromium_id(DEVELOPMENT_KEY.read_text().strip())
        self.sites = []
        self.publisher = None
        self.sound_server = None

    # Set-up.

    def install_app(self):
        super().install_app()
        # The bundle expects the built extension, whatever identity the test agent has.
        info_path = self.app / "Contents" / "Info.plist"
        with open(info_path, "rb") as f:
            info = plistlib.load(f)
        info[road.EXTENSION_ID_KEY] = self.extension_id
        with open(info_path, "wb") as f:
            plistlib.dump(info, f)

    def prepare_browser(self):
        # How the browser reaches the host: in the macOS layout the host knows a browser by the
        # application bundle around its executable, so the executable runs from a bundle of its
        # own and registration writes the manifest where the bundle layout keeps it.  As
        # installed (--stock) the browser runs from its own executable.
        if not self.stock:
            self.browser.build_bundle()
        self.tool_run("register", self.browser.tool_name)
        self.browser.after_register()
        self.show("host manifest", json.loads(self.browser.manifest_path.read_text()))
        if self.stock:
            self.check_doctor()

    def install_programs(self):
        """The built programs and extension in place in the sandbox, or a failure naming what is
        missing."""
        for path in (self.source_app / "Contents" / "MacOS" / "OvraBrowserHost",
                     self.source_app / "Contents" / "MacOS" / "ovra-bridge",
                     self.browser.install_dir / self.browser.binary):
            if not os.access(path, os.X_OK):
                raise road.Failure(f"{path} is missing; build the project and install the browsers (make deps)")
        if not self.browser.install(self.extension_dir, self.extension_id):
            raise road.Failure(f"the extension is missing from {self.extension_dir}; build the project")
        self.install_app()

    def setup(self):
        self.install_programs()

        media = self.root / "media"
        pages = self.root / "pages"
        media.mkdir()
        pages.mkdir()
        write_tone(pages / "tone.wav")
        shutil.copyfile(pages / "tone.wav", media / "tone.wav")
        media_site = Site(media)
        page_site = Site(pages)
        self.sites = [media_site, page_site]
        (pages / "same.html").write_text(PAGE.format(title="Same-origin tone", src="tone.wav"))
        (pages / "other.html").write_text(PAGE.format(title="Cross-origin tone", src=f"{media_site.origin}/tone.wav"))
        self.page_urls = {"same": f"{page_site.origin}/same.html", "other": f"{page_site.origin}/other.html"}
        self.browser.start_url = self.page_urls["same"]

        self.start_sound_server()
        self.say(f"Registering the host with {self.browser.name}")
        self.prepare_browser()

    def start_sound_server(self):
        """A PulseAudio server of the run's own with a null sink: the browsers play, and Web
        Audio runs, in real time as on a machine with speakers (without any, Firefox never
        starts an AudioContext)."""
        if not shutil.which("pulseaudio"):
            raise road.Failure("pulseaudio is missing; install the browsers' packages (make deps)")
        runtime = self.root / "run"
        runtime.mkdir(mode=0o700)
        socket_path = runtime / "pulse" / "native"
        self.env["XDG_RUNTIME_DIR"] = str(runtime)
        self.env["PULSE_SERVER"] = f"unix:{socket_path}"
        with open(self.root / "pulseaudio.log", "ab") as log:
            self.sound_server = subprocess.Popen(
                ["pulseaudio", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "-n",
                 "--load=module-native-protocol-unix", "--load=module-null-sink", "--log-target=stderr"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + SOUND_SERVER_TIMEOUT
        while not socket_path.exists():
            if self.sound_server.poll() is not None or time.monotonic() > deadline:
                raise road.Failure(f"the sound server did not start (see {self.root / 'pulseaudio.log'})")
            time.sleep(0.05)

    def record_sink(self, seconds, settle_seconds):
        """What the browser plays now, as the user would hear it: `seconds` of the sound server's
        sink, mixed down to one channel, as samples of full scale 1, after `settle_seconds` are
        dropped (a new recording stream starts with whatever the server still buffers)."""
        settle = int(SAMPLE_RATE * settle_seconds) * 2
        wanted = settle + int(SAMPLE_RATE * seconds) * 2
        recorder = subprocess.Popen(["parec", f"--device={SINK_MONITOR}", "--format=s16le", "--channels=1",
                                     f"--rate={SAMPLE_RATE}", "--raw"],
                                    env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
        data = b""
        deadline = time.monotonic() + STEP_TIMEOUT
        try:
            while len(data) < wanted and time.monotonic() < deadline:
                ready, _, _ = select.select([recorder.stdout], [], [], 0.2)
                if ready:
                    chunk = os.read(recorder.stdout.fileno(), wanted - len(data))
                    if not chunk:
                        break
                    data += chunk
        finally:
            road.end_process(recorder)
            recorder.stdout.close()
        if len(data) < wanted:
            raise road.Failure("could not record the sound server's sink (parec)")
        return [v / 32768 for v in struct.unpack(f"<{(wanted - settle) // 2}h", data[settle:wanted])]

    def sink_level(self):
        """The level (RMS, full scale 1) of everything the browser plays now."""
        samples = self.record_sink(LEVEL_SECONDS, LEVEL_SETTLE_SECONDS)
        return math.sqrt(sum(v * v for v in samples) / len(samples))

    def wait_sink_ratio(self, untouched, expected, what):
        """What the browser plays, as a share of the `untouched` level, once it is `expected`
        (a mix takes up to a report's round trip, and a stretch the server could not fill in
        time reads low)."""
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            self.check_publisher()
            ratio = self.sink_level() / untouched
            if abs(ratio - expected) < GAIN_TOLERANCE or time.monotonic() > deadline:
                break
        self.show(what, f"{ratio:.3f}")
        if abs(ratio - expected) >= GAIN_TOLERANCE:
            raise road.Failure(f"timed out waiting for {what} to be {expected} (last {ratio:.3f})")
        return ratio

    # The application side.

    def tabs(self):
        result = subprocess.run([str(self.tool), "tabs", "--browser", self.browser.tool_name, "--json"], env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            return []
        try:
            listing = json.loads(result.stdout)
        except ValueError:
            return []
        return [e for e in listing if isinstance(e, dict)] if isinstance(listing, list) else []

    def wait_tab(self, url, predicate, what, timeout=STEP_TIMEOUT):
        """The live inventory entry of the page at `url` once `predicate` holds for its tab
        (None: once the page is gone)."""
        deadline = time.monotonic() + timeout
        listing = []
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise road.Failure(f"{self.browser.name} ended early with status {self.process.returncode}")
            listing = self.tabs()
            entry = next((e for e in listing if e.get("tab", {}).get("url") == url and e.get("state") == "live"), None)
            if (predicate is None and entry is None and listing) or (entry and predicate and predicate(entry["tab"])):
                self.show("ovra-bridge tabs --json", listing)
                return entry
            time.sleep(0.25)
        self.show("ovra-bridge tabs --json", listing)
        raise road.Failure(f"timed out waiting for {what}")

    def publish(self, mixes):
        self.stop_publisher()
        path = self.root / "mixes.json"
        path.write_text(json.dumps(mixes))
        self.show("mixes", mixes)
        with open(self.root / "publisher.log", "ab") as log:
            self.publisher = subprocess.Popen([str(self.tool), "publish", "--browser", self.browser.tool_name,
                                               "--every", PUBLISH_EVERY, str(path)],
                                              env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def check_publisher(self):
        """A publisher that gave up (a mix it refused) fails the step at once, with its reason."""
        if self.publisher is not None and self.publisher.poll() is not None:
            log = (self.root / "publisher.log").read_text(errors="replace").strip()
            raise road.Failure(f"ovra-bridge publish ended with status {self.publisher.returncode}: {log}")

    def stop_publisher(self):
        road.end_process(self.publisher)
        self.publisher = None

    # The page side.

    def wait_page(self, page, expression, predicate, what, isolated=False, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            self.check_publisher()
            value = page.evaluate(expression, isolated)
            if predicate(value):
                self.show(what, value)
                return value
            time.sleep(0.25)
        self.show(what, value)
        raise road.Failure(f"timed out waiting for {what}")

    # The checks.

    def launch(self):
        self.say(f"Starting headless {self.browser.name} with the built extension on a page with a tone")
        started = time.monotonic()
        self.process = self.browser.start(self.env)
        self.wait_tab(self.page_urls["same"], lambda tab: True, "the page to be listed live by ovra-bridge tabs",
                      STARTUP_TIMEOUT)
        self.startup_seconds = time.monotonic() - started
        self.ok(f"the extension reached the host: the page is listed live after {self.startup_seconds:.1f} s")

    def run(self):
        self.setup()
        self.launch()
        if self.narrate:
            self.tool_run("tabs", "--browser", self.browser.tool_name)
        same_url, other_url = self.page_urls["same"], self.page_urls["other"]
        same = self.wait_tab(same_url, lambda tab: tab.get("playing"), "the page to be listed playing")
        self.ok(f"ovra-bridge tabs lists the page playing as {same['id']}")

        page = self.browser.page(same_url)
        state = self.wait_page(page, MEDIA_STATE, lambda v: v and not v["paused"] and v["advancing"],
                               "the page's tone (page's own world)")
        self.check(state["volume"] == 1, "the page plays its tone at its own volume")
        if self.browser.probes_graph:
            self.check(page.audio_graph()["contexts"] == 0, "without a mix no audio graph exists in the page")

        self.say("The application publishes a gain for the tab: what the browser plays follows it")
        # A stretch the sound server could not fill in time reads low: the fuller of two is the level.
        untouched = max(self.sink_level(), self.sink_level())
        self.check(untouched > AUDIBLE_RMS, f"the browser plays the tone (sink level {untouched:.3f})")
        gain_only = {"gain": 0.25, "spatial": False, "x": 0, "y": 0, "z": 0}
        self.publish({same["id"]: gain_only})
        ratio = self.wait_sink_ratio(untouched, gain_only["gain"], "sink level after the gain / before")
        self.ok(f"the browser plays the tone at the published gain (sink level ratio {ratio:.3f})")

        self.say("The application publishes a gain and a position for the tab")
        same_mix = {"gain": 0.5, "spatial": True, "x": 1, "y": 0, "z": -1}
        self.publish({same["id"]: same_mix})
        if self.browser.probes_graph:
            wanted = {("MediaElementAudioSource", "Gain"), ("Gain", "Panner"), ("Panner", "AudioDestination")}
            graph = self.wait_page(page, "1", lambda v: wanted <= set(map(tuple, page.audio_graph()["edges"])),
                                   "the page's audio graph (DevTools' WebAudio domain)")
            self.show("the page's audio graph", page.audio_graph())
            self.ok("the tone goes element -> gain -> panner -> output")
        self.wait_tab(same_url, lambda tab: tab.get("spatialized") is True, "the tab to be reported spatialized")
        self.ok("the tab is reported spatialized")
        state = page.evaluate(MEDIA_STATE)
        self.check(not state["paused"] and state["advancing"] and state["volume"] == 1,
                   "the page's tone plays on, and the page reads its own volume")
        if self.browser.probes_graph:
            # Firefox lets a second graph take an element, so this holds in Chromium only.
            refusal = page.evaluate(SECOND_SOURCE)
            self.check(refusal == "InvalidStateError",
                       f"the page itself finds its tone taken into an audio graph ({refusal})")

        self.say("A page whose tone comes from another origin without CORS")
        other_page = self.browser.open(other_url)
        other = self.wait_tab(other_url, lambda tab: tab.get("playing"), "the cross-origin page to be listed playing")
        other_mix = {"gain": 0.5, "spatial": True, "x": -1, "y": 0, "z": 0}
        self.publish({same["id"]: same_mix, other["id"]: other_mix})
        self.wait_tab(other_url, lambda tab: tab.get("spatialized") is False and tab.get("playing")
                      and tab.get("route") == "gain-only",
                      "the cross-origin tab to be reported playing, not spatialized, its gain only controlled")
        self.ok("the cross-origin tab is reported playing, not spatialized, with route gain-only")
        state = other_page.evaluate(MEDIA_STATE)
        self.check(not state["paused"] and state["advancing"] and state["volume"] == 1,
                   "the cross-origin tone keeps playing, and the page reads its own volume")
        if self.browser.probes_graph:
            self.check(other_page.audio_graph()["contexts"] == 0,
                       "it is not routed through Web Audio (which would play it as silence)")

        self.say("The application pauses the first tab")
        # A publisher left running would rewrite the state without the command.
        self.stop_publisher()
        self.tool_run("pause", "--browser", self.browser.tool_name, same["id"])
        self.wait_page(page, MEDIA_STATE, lambda v: v and v["paused"], "the page's tone after the pause")
        self.ok("the page sees its media paused")
        self.wait_tab(same_url, lambda tab: tab.get("playing") is False, "the paused tab to be reported not playing")
        self.ok("the tab is then reported not playing")
        # Only the cross-origin tone sounds now, with its mix's gain as its element's volume.
        heard = self.wait_sink_ratio(untouched, other_mix["gain"],
                                     "sink level with the cross-origin tone alone / untouched tone")
        self.ok(f"the cross-origin tone is heard at its gain, not silenced ({heard:.3f} of the untouched tone)")
        self.tool_run("play", "--browser", self.browser.tool_name, same["id"])
        self.wait_page(page, MEDIA_STATE, lambda v: v and not v["paused"] and v["advancing"],
                       "the page's tone after play")
        self.ok("ovra-bridge play resumes what the pause paused")

        self.say("The cross-origin tab is closed")
        self.browser.close(other_page)
        self.wait_tab(other_url, None, "the closed tab to leave the inventory")
        self.ok("the closed tab has left the inventory")

    def finish(self):
        self.stop_publisher()
        self.browser.shutdown()
        left = super().finish()
        road.end_process(self.sound_server)
        for site in self.sites:
            site.close()
        return left


def main():
    parser = road.road_arguments(__doc__.splitlines()[0])
    parser.add_argument("--extension", type=Path, required=True, help="the build's extension folder")
    args = parser.parse_args()

    started = time.monotonic()
    road.become_subreaper()
    try:
        run = ExtensionRun(BROWSERS[args.browser], args.extension.resolve(), args.narrate, args.keep,
                           args.app.resolve(), args.stock)
    except road.Failure as failure:
        print(f"extension e2e set-up failed: {failure}", file=sys.stderr)
        return 2
    status, _ = road.drive(run, f"extension, {args.browser}", args.keep)
    verdict = "passed" if status == 0 else "failed"
    startup = f" (first report listed after {run.startup_seconds:.1f} s)" if run.startup_seconds is not None else ""
    print(f"extension e2e {args.browser}: {verdict} in {time.monotonic() - started:.1f} s{startup}", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
