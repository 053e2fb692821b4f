#!/usr/bin/env bash
# Plays the road of one report, from a Chrome tab to the answer, in a sandbox home inside the
# build tree:  scripts/demo.sh BUILD_DIRECTORY   (the demo.simulated test of build/ runs it)
#
# A copy of ovra-launcher inside a fake "Google Chrome.app" plays Chrome: it starts the real
# OvraBrowserHost with the extension's origin and writes the report frames to it, exactly as
# Chrome would.  ovra-bridge plays the desktop application.
set -euo pipefail

build="${1:-build}"
[ -d "$build" ] || { echo "demo: no build directory \"$build\"; build the project (make build)" >&2; exit 1; }
build="$(cd "$build" && pwd)"
app="$build/Ovra.app"
tool="$app/Contents/MacOS/ovra-bridge"
host="$app/Contents/MacOS/OvraBrowserHost"
launcher="$build/tools/launcher/ovra-launcher"
for program in "$tool" "$host" "$launcher"; do
  [ -x "$program" ] || { echo "demo: $program is missing; build the project (make build)" >&2; exit 1; }
done

# Everything the demo writes stays below the build tree: the browsers' manifests and
# mailboxes follow HOME, and HOME is the sandbox for every program started from here.
sandbox="$build/demo"
rm -rf "$sandbox"
mkdir -p "$sandbox"
mkdir -m 700 "$sandbox/home"  # private whatever the umask: the programs refuse a home others can write
export HOME="$sandbox/home"

bold() { if [ -t 1 ]; then printf '\n\033[1m%s\033[0m\n' "$*"; else printf '\n%s\n' "$*"; fi; }
show() { printf '$ %s\n' "$*"; }
# Frames and files as indented JSON, one document per line of input.
pretty() { python3 -c '
import json, sys
for line in sys.stdin:
    if line.strip():
        print(json.dumps(json.loads(line), indent=2, ensure_ascii=False))'; }

identity="$(python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb"))["OvraChromiumExtensionID"])' \
  "$app/Contents/Info.plist")"
origin="chrome-extension://$identity/"

# The fake Chrome: the launcher under Chrome's executable name, in a bundle that says it is Chrome.
chrome_app="$sandbox/Google Chrome.app"
mkdir -p "$chrome_app/Contents/MacOS"
cp "$launcher" "$chrome_app/Contents/MacOS/Google Chrome"
cat > "$chrome_app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.google.Chrome</string>
	<key>CFBundleExecutable</key>
	<string>Google Chrome</string>
</dict>
</plist>
PLIST
chrome="$chrome_app/Contents/MacOS/Google Chrome"

# Sends one report frame through the fake Chrome and prints the request and the answer.
exchange() {
  local request="$1"
  echo "Chrome -> host (request frame):"
  printf '%s\n' "$request" | pretty
  echo "host -> Chrome (answer frame):"
  "$chrome" --message "$request" -- "$host" "$origin" | tee "$sandbox/answer.json" | pretty
}

profile="7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E"
report='{"profile":"'"$profile"'","version":1,"tabs":[
{"id":11,"playing":true,"url":"https://music.example.com/album/7","title":"Evening Playlist"},
{"id":12,"playing":false,"url":"https://video.example.org/watch?v=42","title":"Concert Recording"},
{"id":13,"playing":false,"url":"https://news.example.net/today","title":"Morning News"}]}'
report="$(printf '%s' "$report" | tr -d '\n')"

bold "1. Register the native host with every browser (sandbox home: $HOME)"
show ovra-bridge register --all
"$tool" register --all
echo "Chrome's host manifest (Brave shares it):"
cat "$HOME/Library/Application Support/Google/Chrome/NativeMessagingHosts/com.ovra.app.json"
echo

bold "2. Chrome's extension reports three tabs; nothing is published yet, so the answer is inactive"
show "\"$chrome\" --message REPORT -- OvraBrowserHost $origin"
exchange "$report"

bold "3. The application lists the tabs"
show ovra-bridge tabs --browser chrome
"$tool" tabs --browser chrome
tab_ids="$("$tool" tabs --browser chrome --json | python3 -c '
import json, sys
tabs = {entry["tab"]["id"]: entry["id"] for entry in json.load(sys.stdin)}
print(tabs[11], tabs[12])')"
read -r music concert <<<"$tab_ids"

bold "4. The application publishes a mix for tab 11, and keeps publishing it as the application does"
mixes='{"'"$music"'":{"gain":0.8,"spatial":true,"x":-1.5,"y":0,"z":2,"earlyReflections":0.25}}'
printf '%s\n' "$mixes" | pretty
show "ovra-bridge publish --browser chrome --every 1 < mixes.json &"
# The state is fresh for 6 seconds; a publisher that keeps it fresh lets the road take as long as a
# busy machine needs, as the desktop application's own publishing does.
printf '%s' "$mixes" > "$sandbox/mixes.json"
"$tool" publish --browser chrome --every 1 < "$sandbox/mixes.json" > "$sandbox/publisher.log" 2>&1 &
publisher=$!
trap 'kill "$publisher" 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  grep -q 'until interrupted' "$sandbox/publisher.log" && break
  kill -0 "$publisher" 2>/dev/null || { cat "$sandbox/publisher.log" >&2; exit 1; }
  sleep 0.1
done
grep -q 'until interrupted' "$sandbox/publisher.log" || { echo "demo: the publisher did not start within 60 s" >&2; exit 1; }
cat "$sandbox/publisher.log"

bold "5. The application asks tab 12 to play"
show ovra-bridge play --browser chrome "$concert"
sent_at="$(date +%s.%N)"
"$tool" play --browser chrome "$concert"
echo "mix.json, as the host will read it:"
pretty < "$HOME/Library/Application Support/com.ovra.app/Browser Extensions/com.google.Chrome/mix.json"

bold "6. Chrome's next report gets an active answer with the mix of tab 11 and the command for tab 12"
exchange "$report"
answered_at="$(date +%s.%N)"
python3 - "$sandbox/answer.json" "$sent_at" "$answered_at" <<'CHECK'
import json, sys
answer = json.loads(open(sys.argv[1]).readline())
assert answer["active"] is True, "the answer is not active"
assert answer["mixes"]["11"]["gain"] == 0.8, "the mix of tab 11 is missing"
# A command lives 6 seconds from when it was written, which is after `play` started: it must be in
# the answer when the report came within that, and may have expired when the machine was slower.
elapsed = float(sys.argv[3]) - float(sys.argv[2])
if "12" in answer["commands"]:
    assert answer["commands"]["12"]["play"] is True, "the command for tab 12 is not play"
    print("checked: active, mix for tab 11, play for tab 12")
else:
    assert elapsed >= 6, "the play command for tab 12 is missing %.1f s after it was sent" % elapsed
    print("checked: active, mix for tab 11; the play command had expired (%.1f s from play to answer)" % elapsed)
CHECK
kill "$publisher"
wait "$publisher" || true

bold "7. Everything a browser needs to reach the host is in place"
show ovra-bridge doctor
"$tool" doctor

bold "Done. The host ended with each report; nothing is left running. Files: $sandbox"
