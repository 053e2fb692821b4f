#!/usr/bin/env python3
"""Every kind of page sound, in one start of a real headless browser, mixed and paused by the built extension.

One page per kind of source, each playing a tone of its own frequency: an <audio> in the
document, one in a frame from another origin, one inside a closed shadow root, one made with
new Audio() and never put in the page, the page's own Web Audio (an oscillator), media from a
blob address, media fed through MediaSource, and media from another origin without CORS (whose
gain only its element's volume can carry).  A ninth page makes no sound and has a title holding a
lone UTF-16 surrogate.  The sound server's monitor is recorded once per measurement and each
tone's level read by its frequency, so all pages are measured together.

Checks: every sounding tab is listed playing, with the route it can be controlled by; a published
gain of 0.25 is heard as 0.25 (+-0.03) of each untouched tone; a gain of 2 is heard as 2 where Web
Audio can carry it and as the untouched tone where only the element's volume can; `ovra-bridge
pause` silences every tone and each page's own objects say paused (and how long each took);
`ovra-bridge play` brings them back; the silent page is listed with its title made well-formed,
and (Chromium, through DevTools' WebAudio domain) has no audio graph although it has a mix; a page
cannot fetch the extension's files (Chromium).

Exit status: 0 passed, 1 failed (the evidence is printed), 2 usage or set-up problem.
Only the Python standard library is used.
"""

import math
import os
import struct
import sys
import time
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import extension_e2e as ext  # noqa: E402
import run_e2e as road  # noqa: E402

SAMPLE_RATE = ext.SAMPLE_RATE
# Each tone is quiet enough that all of them at twice their level stay below full scale.
AMPLITUDE = 0.05
TONE_SECONDS = 150
# A measurement: this long recorded after a first stretch is dropped.  At 0.5 s the tones, 40 Hz
# apart or more, fall in bins 2 Hz wide.
WINDOW_SECONDS = 0.5
SETTLE_SECONDS = 0.2
GAIN_TOLERANCE = 0.03
LOUD_GAIN = 2.0
LOUD_TOLERANCE = 0.15
# Below this share of its untouched level a tone counts as silenced.
SILENT_SHARE = 0.05
STEP_TIMEOUT = ext.STEP_TIMEOUT
BASELINE_MEASUREMENTS = 3

# name -> frequency; the page of each is made below.
SOURCES = {
    "element": 440.0,
    "frame": 494.0,
    "shadow": 554.0,
    "detached": 622.0,
    "webaudio": 698.0,
    "blob": 784.0,
    "mse": 880.0,
    "cross": 988.0,
}
# The route each tab is reported with while it plays.
ROUTES = {name: "gain-only" if name == "cross" else "mixable" for name in SOURCES}

# Every page answers soundState(): whether its own objects say its sound is paused.
PAGES = {
    "element": """<audio id="a" src="tone-{hz}.wav" loop autoplay></audio>
<script>window.soundState = async () => ({{paused: document.getElementById("a").paused}});</script>""",
    "frame": """<iframe src="{media}/frame-{hz}.html" allow="autoplay"></iframe>
<script>
window.soundState = () => new Promise((resolve) => {{
  addEventListener("message", (event) => resolve(event.data), {{once: true}});
  document.querySelector("iframe").contentWindow.postMessage("state", "*");
}});
</script>""",
    "shadow": """<tone-player></tone-player>
<script>
let audio;
customElements.define("tone-player", class extends HTMLElement {{
  connectedCallback() {{
    const root = this.attachShadow({{mode: "closed"}});
    audio = document.createElement("audio");
    audio.src = "tone-{hz}.wav"; audio.loop = true; audio.autoplay = true;
    root.appendChild(audio);
  }}
}});
window.soundState = async () => ({{paused: audio.paused}});
</script>""",
    "detached": """<script>
const audio = new Audio("tone-{hz}.wav");
audio.loop = true;
audio.play();
window.soundState = async () => ({{paused: audio.paused}});
</script>""",
    "webaudio": """<script>
const context = new AudioContext();
const tone = new OscillatorNode(context, {{frequency: {hz}}});
tone.connect(new GainNode(context, {{gain: {amplitude}}})).connect(context.destination);
tone.start();
window.soundState = async () => ({{paused: context.state !== "running"}});
</script>""",
    "blob": """<script>
const audio = document.createElement("audio");
audio.loop = true;
document.body.appendChild(audio);
fetch("tone-{hz}.wav").then((r) => r.blob()).then((blob) => {{
  audio.src = URL.createObjectURL(blob);
  audio.play();
}});
window.soundState = async () => ({{paused: audio.paused}});
</script>""",
    # Seconds of the tone encoded as Opus in the page (WebCodecs), put in a small WebM of its own,
    # fed through MediaSource, looping.
    "mse": """<audio id="a"></audio>
<script>
const audio = document.getElementById("a");
const RATE = 48000;
// EBML: an element is its id, its size (8 bytes, 0x01 then 7 bytes) and its body.
const bytes = (...parts) => {{
  const flat = parts.flatMap((part) => part instanceof Uint8Array ? [...part] : Array.isArray(part) ? part : []);
  return new Uint8Array(flat);
}};
const uint = (value, size) => Array.from({{length: size}}, (_, i) => Number((BigInt(value) >> BigInt(8 * (size - 1 - i))) & 255n));
const element = (id, ...body) => {{
  const inner = bytes(...body);
  return bytes(id, [1], uint(inner.length, 7), inner);
}};
const text = (value) => [...new TextEncoder().encode(value)];
const float64 = (value) => {{ const b = new DataView(new ArrayBuffer(8)); b.setFloat64(0, value); return [...new Uint8Array(b.buffer)]; }};
(async () => {{
  const frames = [];
  const encoder = new AudioEncoder({{output: (chunk) => {{
    const data = new Uint8Array(chunk.byteLength); chunk.copyTo(data);
    frames.push({{time: chunk.timestamp, data}});
  }}, error: (e) => {{ window.mseError = String(e); }}}});
  encoder.configure({{codec: "opus", sampleRate: RATE, numberOfChannels: 1, bitrate: 128000}});
  const seconds = 4, samples = new Float32Array(RATE * seconds);
  for (let i = 0; i < samples.length; i += 1) samples[i] = {amplitude} * Math.sin(2 * Math.PI * {hz} * i / RATE);
  for (let at = 0; at < samples.length; at += 960) {{
    encoder.encode(new AudioData({{format: "f32", sampleRate: RATE, numberOfFrames: 960, numberOfChannels: 1,
                                  timestamp: at * 1e6 / RATE, data: samples.slice(at, at + 960)}}));
  }}
  await encoder.flush();
  const head = bytes(text("OpusHead"), [1, 1], [0x38, 0x01], [0x80, 0xbb, 0, 0], [0, 0], [0]);
  const clusters = [];
  for (let second = 0; second < seconds; second += 1) {{
    const blocks = frames.filter((f) => Math.floor(f.time / 1e6) === second).map((f) =>
      element([0xa3], [0x81], uint(Math.round(f.time / 1000) - second * 1000, 2), [0x80], f.data));
    clusters.push(element([0x1f, 0x43, 0xb6, 0x75], element([0xe7], uint(second * 1000, 4)), ...blocks));
  }}
  const webm = bytes(
    element([0x1a, 0x45, 0xdf, 0xa3], element([0x42, 0x82], text("webm"))),
    element([0x18, 0x53, 0x80, 0x67],
      element([0x15, 0x49, 0xa9, 0x66], element([0x2a, 0xd7, 0xb1], uint(1000000, 4)),
              element([0x44, 0x89], float64(seconds * 1000))),
      element([0x16, 0x54, 0xae, 0x6b], element([0xae], element([0xd7], [1]), element([0x73, 0xc5], [1]),
        element([0x83], [2]), element([0x86], text("A_OPUS")), element([0x63, 0xa2], head),
        element([0xe1], element([0xb5], float64(RATE)), element([0x9f], [1])))),
      ...clusters));
  const source = new MediaSource();
  audio.src = URL.createObjectURL(source);
  await new Promise((resolve) => source.addEventListener("sourceopen", resolve, {{once: true}}));
  const buffer = source.addSourceBuffer('audio/webm; codecs="opus"');
  buffer.appendBuffer(webm);
  await new Promise((resolve) => buffer.addEventListener("updateend", resolve, {{once: true}}));
  // With its end known the stretch loops.
  source.endOfStream();
  audio.loop = true;
  audio.play();
}})().catch((e) => {{ window.mseError = String(e); }});
window.soundState = async () => ({{paused: audio.paused, error: window.mseError ?? null}});
</script>""",
    "cross": """<audio id="a" src="{media}/tone-{hz}.wav" loop autoplay></audio>
<script>window.soundState = async () => ({{paused: document.getElementById("a").paused}});</script>""",
    "silent": """<script>document.title = "quiet \\ud800";</script>
<script>window.soundState = async () => ({{paused: true}});</script>""",
}
FRAME = """<!doctype html><audio id="a" src="tone-{hz}.wav" loop autoplay></audio>
<script>
const audio = document.getElementById("a");
addEventListener("message", (event) => event.source.postMessage({{paused: audio.paused,
  readyState: audio.readyState, networkState: audio.networkState, error: audio.error?.message ?? null}}, "*"));
</script>"""


def write_tone(path, hz):
    # Whole periods per second are not needed: the frequencies are read over windows, not joins.
    frames = bytearray()
    for n in range(SAMPLE_RATE):
        frames += struct.pack("<h", int(AMPLITUDE * math.sin(2 * math.pi * hz * n / SAMPLE_RATE) * 32767))
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(SAMPLE_RATE)
        f.writeframes(bytes(frames) * TONE_SECONDS)


def tone_levels(samples):
    """The amplitude of each source's tone in `samples` (full scale 1), by a windowed DFT bin."""
    n = len(samples)
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]
    weighted = [s * w for s, w in zip(samples, window)]
    levels = {}
    for name, hz in SOURCES.items():
        # Goertzel at the tone's frequency; a Hann window halves the amplitude.
        k = 2 * math.cos(2 * math.pi * hz / SAMPLE_RATE)
        s1 = s2 = 0.0
        for x in weighted:
            s1, s2 = x + k * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - k * s1 * s2
        levels[name] = 2 * math.sqrt(max(power, 0.0)) / (n * 0.5)
    return levels


class SourcesRun(ext.ExtensionRun):
    def setup(self):
        self.install_programs()
        pages, media = self.root / "pages", self.root / "media"
        pages.mkdir()
        media.mkdir()
        for hz in SOURCES.values():
            write_tone(pages / f"tone-{int(hz)}.wav", hz)
            os.link(pages / f"tone-{int(hz)}.wav", media / f"tone-{int(hz)}.wav")
        media_site, page_site = ext.Site(media), ext.Site(pages)
        self.sites = [media_site, page_site]
        (media / f"frame-{int(SOURCES['frame'])}.html").write_text(FRAME.format(hz=int(SOURCES["frame"])))
        self.page_urls = {}
        for name, body in PAGES.items():
            hz = int(SOURCES.get(name, 0))
            text = body.format(hz=hz, media=media_site.origin, amplitude=AMPLITUDE)
            (pages / f"{name}.html").write_text(
                f"<!doctype html><html><head><meta charset=\"utf-8\"><title>{name}</title></head><body>{text}</body></html>")
            self.page_urls[name] = f"{page_site.origin}/{name}.html"
        self.browser.start_url = self.page_urls["silent"]
        self.start_sound_server()
        self.prepare_browser()

    def levels(self):
        """Each tone's level at the sound server's monitor now."""
        return tone_levels(self.record_sink(WINDOW_SECONDS, SETTLE_SECONDS))

    def wait_levels(self, predicate, what):
        """Measures until `predicate(levels)` holds; returns the levels and when it first held."""
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            self.check_publisher()
            levels = self.levels()
            if predicate(levels):
                self.show(what, {k: round(v, 4) for k, v in levels.items()})
                return levels
            if time.monotonic() > deadline:
                self.show(what, {k: round(v, 4) for k, v in levels.items()})
                raise road.Failure(f"timed out waiting for {what}")

    def page_states(self):
        states = {}
        for name, page in self.pages.items():
            try:
                states[name] = page.evaluate("soundState()")
            except road.Failure as failure:
                states[name] = {"error": str(failure)}
        return states

    def run(self):
        self.setup()
        self.say(f"Starting headless {self.browser.name} with a page per kind of sound")
        started = time.monotonic()
        self.process = self.browser.start(self.env)
        self.wait_tab(self.page_urls["silent"], lambda tab: True, "the silent page to be listed live",
                      ext.STARTUP_TIMEOUT)
        self.startup_seconds = time.monotonic() - started
        self.pages = {"silent": self.browser.page(self.page_urls["silent"])}
        for name in SOURCES:
            self.pages[name] = self.browser.open(self.page_urls[name], window=True)
        tabs = {}
        try:
            for name in SOURCES:
                tabs[name] = self.wait_tab(self.page_urls[name], lambda tab, n=name: tab.get("playing")
                                           and tab.get("route") == ROUTES[n], f"the {name} page to be listed playing",
                                           STEP_TIMEOUT)
        except road.Failure:
            self.show("the pages' own state", self.page_states())
            raise
        self.ok("every page is listed playing, with the route it can be controlled by")
        silent = self.wait_tab(self.page_urls["silent"], lambda tab: tab.get("title") == "quiet \ufffd",
                               "the silent page's title, made well-formed")
        self.check(not silent["tab"]["playing"] and "route" not in silent["tab"], "the silent page is not playing")

        # A stretch the sound server could not fill in time reads low: each tone's fullest of a few.
        first = self.wait_levels(lambda v: all(level > AMPLITUDE * 0.5 for level in v.values()),
                                 "every tone heard untouched")
        more = [self.levels() for _ in range(BASELINE_MEASUREMENTS - 1)]
        untouched = {name: max(levels[name] for levels in [first, *more]) for name in SOURCES}
        self.show("every tone untouched, the fullest of each", untouched)

        def ratios(levels):
            return {name: levels[name] / untouched[name] for name in SOURCES}

        self.say("A gain of 0.25 for every tab")
        mixes = {tab["id"]: {"gain": 0.25, "spatial": False, "x": 0, "y": 0, "z": 0} for tab in tabs.values()}
        mixes[silent["id"]] = {"gain": 0.25, "spatial": True, "x": 1, "y": 0, "z": 0}
        published = time.monotonic()
        self.publish(mixes)
        heard = self.wait_levels(lambda v: all(abs(r - 0.25) <= GAIN_TOLERANCE for r in ratios(v).values()),
                                 "every tone at a quarter")
        self.results = {name: {"quarter": ratios(heard)[name]} for name in SOURCES}
        self.ok(f"every tone is heard at 0.25 of itself ({time.monotonic() - published:.1f} s after publishing)")

        self.say(f"A gain of {LOUD_GAIN}: Web Audio carries it, an element's volume cannot")
        self.publish({key: {**mix, "gain": LOUD_GAIN} for key, mix in mixes.items()})

        # A browser starved of the processor (a small, busy machine) drops stretches of what it
        # renders, which only ever lowers a level: each tone counts once a measurement has heard it
        # at its level, whether or not the others were whole in that same stretch.
        target = {name: 1.0 if ROUTES[name] == "gain-only" else LOUD_GAIN for name in SOURCES}
        heard_loud = {}

        def loud(levels):
            for name, ratio in ratios(levels).items():
                if abs(ratio - target[name]) <= LOUD_TOLERANCE:
                    heard_loud.setdefault(name, ratio)
            return len(heard_loud) == len(SOURCES)
        self.wait_levels(loud, f"every tone at {LOUD_GAIN}, the gain-only one at its own level")
        for name in SOURCES:
            self.results[name]["loud"] = heard_loud[name]
        self.ok("the mixable tones are heard at twice their level, the gain-only one as loud as it was")
        if self.browser.probes_graph:
            self.check(self.pages["silent"].audio_graph()["contexts"] == 0,
                       "the silent page has no audio graph, although it has a mix")
            reply = self.pages["silent"].evaluate(
                f"fetch('chrome-extension://{self.extension_id}/page.js').then(() => 'fetched', (e) => e.name)")
            self.check(reply == "TypeError", f"a page cannot fetch the extension's files ({reply})")

        self.say("Pause every tab")
        self.stop_publisher()
        sent = time.monotonic()
        for name in SOURCES:
            self.tool_run("pause", "--browser", self.browser.tool_name, tabs[name]["id"])
        silenced = {}

        def all_silent(levels):
            now = time.monotonic() - sent
            for name, r in ratios(levels).items():
                if r < SILENT_SHARE * LOUD_GAIN:
                    silenced.setdefault(name, now)
            return len(silenced) == len(SOURCES)
        self.wait_levels(all_silent, "every tone silenced")
        for name in SOURCES:
            self.results[name]["pause seconds"] = silenced[name]
        states = self.page_states()
        self.show("the pages' own state", states)
        self.check(all(states[name]["paused"] for name in SOURCES), "every page's own objects say paused")

        self.say("Play every tab")
        for name in SOURCES:
            self.tool_run("play", "--browser", self.browser.tool_name, tabs[name]["id"])
        self.wait_levels(lambda v: all(r > 0.5 for r in ratios(v).values()), "every tone back")
        states = self.page_states()
        self.check(not any(states[name]["paused"] for name in SOURCES), "every page's own objects say playing")
        self.show("ratios heard and pause latency", self.results)


def main():
    parser = road.road_arguments(__doc__.splitlines()[0])
    parser.add_argument("--extension", type=Path, required=True, help="the build's extension folder")
    args = parser.parse_args()
    started = time.monotonic()
    road.become_subreaper()
    try:
        run = SourcesRun(ext.BROWSERS[args.browser], args.extension.resolve(), args.narrate, args.keep,
                         args.app.resolve(), args.stock)
    except road.Failure as failure:
        print(f"sources e2e set-up failed: {failure}", file=sys.stderr)
        return 2
    status, _ = road.drive(run, f"sources, {args.browser}", args.keep)
    results = getattr(run, "results", {})
    for name, figures in results.items():
        print(f"  {name:9} " + "  ".join(f"{k} {v:.3f}" for k, v in figures.items()), flush=True)
    verdict = "passed" if status == 0 else "failed"
    print(f"sources e2e {args.browser}: {verdict} in {time.monotonic() - started:.1f} s", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
