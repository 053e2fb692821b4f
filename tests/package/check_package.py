#!/usr/bin/env python3
"""The Debian packages of a freedesktop build, checked without installing them on the machine.

Builds the packages with CPack into a fresh temporary folder: the programs, the shared library
(libovra-bridge1) and its development files (libovra-bridge-dev).  Unpacks them with `dpkg -x`
into a scratch root and checks: the bundle lies whole at usr/lib/ovra/Ovra.app with ovra-bridge
linked into usr/bin, and the MPRIS service's user unit starts it; the system-wide manifests sit where Linux browsers read them, name the
installed host and this build's identities, and are byte for byte the library's manifest (as
ovra-host-manifest writes it); nothing lies outside usr/ and etc/; the library package holds the
library under its SONAME with shlibs and ldconfig, the development package the headers (nothing
internal), the CMake package and the pkg-config file, depending on exactly this library; the
unpacked tool registers Chromium for a scratch home with that same manifest for its own host; and
the unpacked host,
started by the launcher playing a browser, finds its bundle's Info.plist and answers a report.

Exit status: 0 passed, 1 failed.  Only the Python standard library is used.
"""

import argparse
import json
import os
import plistlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import zipfile
from pathlib import Path

APP = Path("usr/lib/ovra/Ovra.app")
HOST = APP / "Contents/MacOS/OvraBrowserHost"
TOOL = APP / "Contents/MacOS/ovra-bridge"
APPEX = APP / "Contents/PlugIns/OvraSafariExtension.appex"
INSTALLED_HOST = "/" + str(HOST)
CHROMIUM_DIRECTORIES = ["etc/chromium/native-messaging-hosts", "etc/opt/chrome/native-messaging-hosts",
                        "etc/opt/edge/native-messaging-hosts"]
FIREFOX_DIRECTORY = "usr/lib/mozilla/native-messaging-hosts"
INACTIVE = {"version": 1, "active": False, "mixes": {}, "commands": {}}
UNSUPPORTED = "The parent process is not a supported browser."
PROGRAMS = "ovra-browser-bridge"
LIBRARY = "libovra-bridge1"
DEVELOPMENT = "libovra-bridge-dev"
PACKAGES = [PROGRAMS, LIBRARY, DEVELOPMENT]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)
    print(f"ok: {message}", flush=True)


def run(command, **kwargs):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=240, **kwargs)


def build_packages(args, out):
    """The three packages by name."""
    result = run([args.cpack, "-G", "DEB", "-B", out, "--config", Path(args.build) / "CPackConfig.cmake"],
                 cwd=args.build)
    if result.returncode != 0:
        raise Failure(f"cpack failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    debs = {run(["dpkg-deb", "-f", deb, "Package"]).stdout.strip(): deb for deb in sorted(out.glob("*.deb"))}
    check(sorted(debs) == sorted(PACKAGES), f"CPack made the three Debian packages ({sorted(debs)})")
    return debs


def paths_in(deb):
    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    return [line.split()[5].lstrip(".") for line in listing if len(line.split()) >= 6]


def control_file(deb, name, scratch):
    folder = scratch / f"control-{deb.stem}"
    if not folder.exists():
        run(["dpkg-deb", "-e", deb, folder])
    path = folder / name
    return path.read_text() if path.exists() else None


def check_layout(debs, root):
    for name, deb in debs.items():
        outside = [p for p in paths_in(deb) if p not in ("/",) and not p.startswith(("/usr/", "/etc/"))]
        check(not outside, f"{name}: everything lies below /usr and /etc")
        result = run(["dpkg", "-x", deb, root])
        check(result.returncode == 0, f"dpkg -x unpacks {name} {result.stderr.strip()}")
    fields = run(["dpkg-deb", "-f", debs[PROGRAMS], "Package", "Architecture", "Depends"]).stdout
    check("Package: ovra-browser-bridge" in fields and "libc6" in fields and LIBRARY not in fields,
          "the programs' control fields name their library dependencies, not the shared library they do not load")
    check(not [p for p in paths_in(debs[PROGRAMS]) if "libovra-bridge" in p or p.startswith("/usr/include")],
          "the programs' package holds no library files")
    for path in (HOST, TOOL, APPEX / "Contents/MacOS/OvraSafariExtension"):
        check(os.access(root / path, os.X_OK), f"{path} is an executable")
    for path in (APP / "Contents/Info.plist", APPEX / "Contents/Info.plist"):
        with open(root / path, "rb") as f:
            check(isinstance(plistlib.load(f), dict), f"{path} is a property list")
    link = root / "usr/bin/ovra-bridge"
    check(link.is_symlink() and os.readlink(link) == "../lib/ovra/Ovra.app/Contents/MacOS/ovra-bridge",
          "usr/bin/ovra-bridge is a relative link into the bundle")
    check(link.resolve() == (root / TOOL).resolve(), "the link reaches the tool inside the unpacked root")
    unit = root / "usr/lib/systemd/user/ovra-mpris.service"
    check(unit.is_file() and "\nExecStart=/usr/bin/ovra-bridge mpris " in unit.read_text(),
          "the MPRIS service's user unit starts the installed tool")
    check_extension(root / "usr/share/ovra/extension")


def check_extension(folder):
    """The extension ships whole: every file each manifest names is there."""
    manifest = json.loads((folder / "chromium/manifest.json").read_text())
    named = [manifest["background"]["service_worker"]] + [f for s in manifest["content_scripts"] for f in s["js"]]
    missing = [name for name in named if not (folder / "chromium" / name).is_file()]
    check(not missing, f"the Chromium folder holds every script its manifest names (missing: {missing})")
    with zipfile.ZipFile(folder / "ovra-firefox.xpi") as xpi:
        texts = {name: xpi.read(name).decode() for name in xpi.namelist()}
    names = set(texts)
    manifest = json.loads(texts["manifest.json"])
    named = manifest["background"]["scripts"] + [f for s in manifest["content_scripts"] for f in s["js"]]
    missing = [name for name in named if name not in names]
    check(not missing and manifest["browser_specific_settings"]["gecko"]["id"],
          f"the Firefox add-on holds every script its manifest names (missing: {missing})")
    # The background's modules import one another: each one imported is there too.
    imports = {m for name in names if name.endswith(".js")
               for m in re.findall(r'^import .* from "\./([a-z_]+\.js)";$', texts[name], re.M)}
    check(all(f"src/{m}" in names for m in imports), "every module the background imports is in the add-on")


def library_manifest(tool, bundle_id, host, identity):
    """The manifest as the library defines it, for one browser and host."""
    result = run([tool, "-", bundle_id, host, identity])
    if result.returncode != 0:
        raise Failure(f"ovra-host-manifest failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def check_manifests(root, identity, firefox_id, tool):
    for directory in CHROMIUM_DIRECTORIES + [FIREFOX_DIRECTORY]:
        text = (root / directory / "com.ovra.app.json").read_text()
        firefox = directory == FIREFOX_DIRECTORY
        check(text == library_manifest(tool, "org.mozilla.firefox" if firefox else "org.chromium.Chromium",
                                       INSTALLED_HOST, identity),
              f"/{directory}/com.ovra.app.json is the library's manifest for the installed host")
        manifest = json.loads(text)
        allowed = ({"allowed_extensions": [firefox_id]} if firefox
                   else {"allowed_origins": [f"chrome-extension://{identity}/"]})
        check(manifest["path"] == INSTALLED_HOST and all(manifest[k] == v for k, v in allowed.items()),
              f"/{directory}/com.ovra.app.json names the installed host and this build's identity")
    with open(root / APP / "Contents/Info.plist", "rb") as f:
        check(plistlib.load(f).get("OvraChromiumExtensionID") == identity,
              "the manifests' identity is the bundle's own setting")


def check_library_packages(debs, root, scratch, version):
    library_paths = [p for p in paths_in(debs[LIBRARY]) if not p.endswith("/")]
    check(sorted(library_paths) == ["/usr/lib/libovra-bridge.so.1", "/usr/lib/libovra-bridge.so.1.0.0"],
          f"{LIBRARY} holds the library under its SONAME and nothing else ({library_paths})")
    dynamic = run(["readelf", "-d", root / "usr/lib/libovra-bridge.so.1.0.0"]).stdout
    check("Library soname: [libovra-bridge.so.1]" in dynamic, "the library's SONAME is libovra-bridge.so.1")
    check(os.readlink(root / "usr/lib/libovra-bridge.so.1") == "libovra-bridge.so.1.0.0",
          "libovra-bridge.so.1 links to the versioned file")
    fields = run(["dpkg-deb", "-f", debs[LIBRARY], "Section", "Depends"]).stdout
    check("Section: libs" in fields and "libc6" in fields and "libstdc++6" in fields,
          f"{LIBRARY} is in libs and depends on the C and C++ runtimes ({fields.strip()!r})")
    shlibs = control_file(debs[LIBRARY], "shlibs", scratch)
    check(shlibs is not None and shlibs.strip() == f"libovra-bridge 1 {LIBRARY} (>= {version})",
          f"{LIBRARY}'s shlibs ask for this version or later ({shlibs!r})")
    postinst = control_file(debs[LIBRARY], "postinst", scratch) or ""
    check("ldconfig" in postinst, f"{LIBRARY} runs ldconfig when installed")

    development = paths_in(debs[DEVELOPMENT])
    check(os.readlink(root / "usr/lib/libovra-bridge.so") == "libovra-bridge.so.1",
          "the development link libovra-bridge.so names the SONAME")
    for path in ("/usr/lib/libovra-bridge.so", "/usr/include/ovra/bridge.h",
                 "/usr/include/ovra/bridge/browser_extension_bridge.h", "/usr/include/ovra/setup/browser_extension_setup.h",
                 "/usr/lib/cmake/OvraBridge/OvraBridgeConfig.cmake", "/usr/lib/pkgconfig/ovra-bridge.pc"):
        check(path in development, f"{DEVELOPMENT} holds {path}")
    headers = [p for p in development if p.startswith("/usr/include/") and p.endswith(".h")]
    check(not [p for p in headers if "internal" in p or not p.startswith("/usr/include/ovra/")],
          f"{DEVELOPMENT}'s {len(headers)} headers are all public and below include/ovra")
    fields = run(["dpkg-deb", "-f", debs[DEVELOPMENT], "Section", "Depends"]).stdout
    check("Section: libdevel" in fields and f"Depends: {LIBRARY} (= {version})" in fields,
          f"{DEVELOPMENT} depends on exactly this {LIBRARY} ({fields.strip()!r})")
    pc = (root / "usr/lib/pkgconfig/ovra-bridge.pc").read_text()
    check("prefix=/usr\n" in pc and "libdir=${prefix}/lib" in pc, "the pkg-config file names the package's prefix, /usr")


def frame(message):
    body = json.dumps(message).encode()
    return struct.pack("=I", len(body)) + body


def check_tool_and_host(root, scratch, launcher, identity, tool):
    home = scratch / "home"
    home.mkdir(mode=0o700)  # private whatever the umask: the programs refuse a home others can write
    env = {"HOME": str(home), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    result = run([root / "usr/bin/ovra-bridge", "register", "chromium"], env=env)
    check(result.returncode == 0, f"the unpacked tool registers Chromium {result.stderr.strip()}")
    text = (home / ".config/chromium/NativeMessagingHosts/com.ovra.app.json").read_text()
    manifest = json.loads(text)
    check(Path(manifest["path"]) == (root / HOST).resolve(),
          "the user's manifest names the host beside the tool it ran as")
    check(text == library_manifest(tool, "org.chromium.Chromium", manifest["path"], identity),
          "registration writes the same manifest as the package installs, but for its host")
    mailbox = home / ".local/state/ovra/browser-extensions/org.chromium.Chromium"
    check(mailbox.is_dir() and (mailbox.stat().st_mode & 0o777) == 0o700, "the mailbox is made private")

    # The launcher plays Chromium from a bundle of its own: a bundle still counts on Linux.
    browser = scratch / "Chromium.app"
    (browser / "Contents/MacOS").mkdir(parents=True)
    with open(browser / "Contents/Info.plist", "wb") as f:
        plistlib.dump({"CFBundleIdentifier": "org.chromium.Chromium"}, f)
    shutil.copy2(launcher, browser / "Contents/MacOS/Chromium")
    profile = str(uuid.uuid4())
    report = {"profile": profile, "version": 1,
              "tabs": [{"id": 7, "playing": True, "url": "https://a.example/", "title": "A"}]}
    origin = f"chrome-extension://{identity}/"
    result = run([browser / "Contents/MacOS/Chromium", "--message", json.dumps(report), "--",
                  root / HOST, origin], env=env)
    check(result.returncode == 0, f"the unpacked host ran under the launcher (status {result.returncode}, "
                                  f"{result.stderr.strip()!r})")
    answers = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
    check(answers == [INACTIVE], f"the unpacked host answers the report ({answers})")
    check((mailbox / f"profile-{profile.upper()}.json").is_file(), "the report is stored in the mailbox")

    # The launcher as itself is no browser: the host got past its identity check to say so.
    result = run([launcher, "--message", json.dumps(report), "--", root / HOST, origin], env=env)
    check(result.returncode == 1 and UNSUPPORTED in result.stderr,
          "outside a browser the unpacked host reads its identity, then refuses the caller")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--extension-id", required=True)
    parser.add_argument("--firefox-id", required=True)
    parser.add_argument("--host-manifest", required=True, help="the ovra-host-manifest program")
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    scratch = Path(tempfile.mkdtemp(prefix="ovra-package-"))
    try:
        debs = build_packages(args, scratch / "out")
        root = scratch / "root"
        root.mkdir()
        check_layout(debs, root)
        check_library_packages(debs, root, scratch, args.version)
        check_manifests(root, args.extension_id, args.firefox_id, args.host_manifest)
        check_tool_and_host(root, scratch, Path(args.launcher), args.extension_id, args.host_manifest)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("package: passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
