#!/usr/bin/env python3
"""A yardstick for the host's one-shot cost: the same exchange written plainly in Python.

Reads length-prefixed frames from standard input and, for each, does what the real host does:
decode the request, clean the tabs, merge them with the profile's previous report, replace the
report atomically, read the state file and answer with this profile's mixes and commands.

    reference_host.py MAILBOX_DIRECTORY
"""

import hashlib
import json
import os
import struct
import sys
import time
import urllib.parse

MAX_REQUEST = 2_000_000
MAX_TABS = 512
MAX_ID_LIST = 4096
MAX_URL_BYTES = 2048
MAX_TITLE = 512
PROFILE_WINDOW = 120.0
LIFETIME = 6.0
FUTURE_TOLERANCE = 1.0
EPOCH_2001 = 978307200.0
MAX_FILE_BYTES = 4_194_304


def now():
    return time.time() - EPOCH_2001


def fresh(date, window):
    age = now() - date
    return -FUTURE_TOLERANCE <= age < window


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_json(path):
    try:
        if os.stat(path).st_size > MAX_FILE_BYTES:
            return None
        with open(path, "rb") as file:
            return json.loads(file.read(MAX_FILE_BYTES))
    except (OSError, ValueError):
        return None


def clean_url(url):
    if len(url.encode()) > MAX_URL_BYTES:
        return None
    try:
        parts = urllib.parse.urlsplit(url)
    except ValueError:
        return None
    if parts.scheme not in ("http", "https") or not parts.hostname:
        return None
    netloc = parts.netloc.rpartition("@")[2]
    return parts.scheme + "://" + netloc + parts.path


def clean_tabs(tabs, seen):
    cleaned = []
    for tab in tabs:
        identifier = tab["id"]
        if identifier < 0 or identifier in seen:
            continue
        seen.add(identifier)
        url = clean_url(tab["url"])
        if url is None:
            continue
        kept = {"id": identifier, "playing": bool(tab["playing"]), "url": url, "title": tab["title"][:MAX_TITLE]}
        if tab.get("spatialized") is not None:
            kept["spatialized"] = tab["spatialized"]
        cleaned.append(kept)
    return cleaned


def tab_id(profile, number):
    return "extension-" + hashlib.sha256(f"{profile}:{number}".encode()).hexdigest()[:32]


def exchange(mailbox, request):
    profile = request["profile"].upper()
    if request["version"] != 1 or len(request["tabs"]) > MAX_TABS:
        return {"version": 1, "active": False, "mixes": {}, "commands": {}}
    seen = set()
    tabs = clean_tabs(request["tabs"], seen)
    open_ids = request.get("openTabIDs")
    open_ids = set(open_ids) if open_ids is not None and len(open_ids) <= MAX_ID_LIST else None
    closed_ids = set((request.get("closedTabIDs") or [])[:MAX_ID_LIST])

    path = os.path.join(mailbox, f"profile-{profile}.json")
    previous = read_json(path)
    if previous and "date" in previous and fresh(previous["date"], PROFILE_WINDOW):
        room = MAX_TABS - len(tabs)
        for tab in previous["tabs"][:]:
            if room == 0:
                break
            number = tab["id"]
            if (open_ids is not None and number not in open_ids) or number in closed_ids or number in seen:
                continue
            tab["playing"] = False
            tab.pop("spatialized", None)
            tabs.append(tab)
            room -= 1

    temporary = path + ".tmp"
    with open(temporary, "w") as file:
        json.dump({"date": now(), "version": 1, "tabs": tabs}, file, separators=(",", ":"))
    os.replace(temporary, path)

    answer = {"version": 1, "active": False, "mixes": {}, "commands": {}}
    state = read_json(os.path.join(mailbox, "mix.json"))
    if not state or not fresh(state["date"], LIFETIME):
        return answer
    answer["active"] = True
    wanted = {tab_id(profile, tab["id"]): str(tab["id"]) for tab in tabs}
    for key, mix in state["mixes"].items():
        if key in wanted:
            answer["mixes"][wanted[key]] = mix
    for key, command in state["commands"].items():
        if key in wanted and fresh(command["date"], LIFETIME):
            answer["commands"][wanted[key]] = command
    return answer


def main():
    mailbox = sys.argv[1]
    stdin = sys.stdin.buffer
    stdout = sys.stdout.buffer
    while True:
        header = read_exactly(stdin, 4)
        if header is None:
            return 0
        (length,) = struct.unpack("=I", header)
        if length == 0 or length > MAX_REQUEST:
            return 0
        body = read_exactly(stdin, length)
        if body is None:
            return 0
        answer = json.dumps(exchange(mailbox, json.loads(body)), separators=(",", ":")).encode()
        stdout.write(struct.pack("=I", len(answer)) + answer)
        stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
