# Each target does its own set-up on a fresh Debian 12 machine (as root): missing packages are
# installed from deps/debian-packages.txt and deps/e2e-packages.txt, then the project is configured and built.
#   make demo   builds the freedesktop layout and shows the real road, narrated, in a sandbox home:
#               headless Chromium with the built extension plays a page, ovra-bridge lists the
#               tab, publishes a gain for it and pauses it, and the page shows each step
#   make test   builds and runs every test, plainly and under AddressSanitizer + UBSan, and the
#               freedesktop layout's build with its stock-browser and package tests; every stage
#               runs to its end and a summary names each stage's failures
#   make test-busy  the same pinned to two cores (BUSY_CORES) beside two busy loops on them, as
#               a small, busy CI machine runs it
#   make install    configures, builds and installs the freedesktop layout (PREFIX, DESTDIR)
#   make package    builds the Debian package of the freedesktop layout in build-freedesktop/
#   make fuzz   builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
#               (FUZZ_JOBS of them at a time)
#   make macos  cross-builds the universal macOS bundle BUILD_MACOS/Ovra.app (arm64 + x86_64) and
#               checks it
# The build configurations are the presets of CMakePresets.json; what is fetched or compiled once
# (the macOS toolchain, the libraries' Debian sources, ccache's objects) is kept in OVRA_CACHE,
# outside the clone, so that a second clone or run on the same machine starts warm while a new
# machine still builds everything.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
OVRA_CACHE ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/ovra
export OVRA_CACHE
# ccache shares objects between the build folders of one run (build/ and build-freedesktop/ compile
# the same files with the same flags) and with later runs.  Paths are taken relative to the clone
# and the build folder is left out of the hash, so that another folder or clone hits as well.
export CCACHE_DIR ?= $(OVRA_CACHE)/ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
export CCACHE_MAXSIZE ?= 5G
LAUNCHER := -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
# A browser starts the host once per message, so what it links is paid on every one: by default
# build/ and the freedesktop layout link static archives of the libraries, built from Debian's
# sources (fetched once into BUILD_MACOS/cache, shared with `make macos`), and the C++ runtime.
# VENDORED=OFF links the installed shared libraries instead, as distributions want; the
# sanitizer build always does, so both ways stay tested.
VENDORED ?= ON
BUILD_MACOS := build-macos
ifeq ($(VENDORED),ON)
HOST_FLAGS := -DOVRA_VENDORED_DEPS=ON -DOVRA_HOST_STATIC_RUNTIME=ON -DOVRA_DEPS_CACHE="$(OVRA_CACHE)/macos/debian"
else
HOST_FLAGS := -DOVRA_VENDORED_DEPS=OFF -DOVRA_HOST_STATIC_RUNTIME=OFF
endif
BUILD := build
BUILD_SAN := build-sanitize
BUILD_FUZZ := build-fuzz
# The layout a Linux user installs.  build/ keeps the macos layout.
BUILD_FD := build-freedesktop
PREFIX ?= /usr/local
DESTDIR ?=
# The freedesktop build tests what differs in it (its preset's OVRA_TEST_ONLY): the layouts,
# detection and registration as a user meets them, the package, the installed library's
# consumers, and the stock browsers (e2e); the rest is the same code that build/ tests with the
# macos layout's paths.
FD_CONFIGURE = cmake --preset freedesktop -B $(BUILD_FD) -DCMAKE_INSTALL_PREFIX="$(PREFIX)" $(LAUNCHER) $(HOST_FLAGS) $(CMAKE_FLAGS)
FUZZ_SECONDS ?= 45
FUZZ_JOBS ?= 1
BUSY_CORES ?= 0,1

.PHONY: all deps build build-sanitize build-freedesktop test test-plain test-sanitize test-freedesktop test-busy install \
  package macos demo demo-chromium bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh deps/debian-packages.txt deps/e2e-packages.txt
	@scripts/install-node-deps.sh

build: deps
	cmake --preset plain -B $(BUILD) $(LAUNCHER) $(HOST_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps
	cmake --preset sanitize -B $(BUILD_SAN) $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build $(BUILD_SAN) -j $(JOBS)

build-freedesktop: deps
	$(FD_CONFIGURE)
	cmake --build $(BUILD_FD) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

test-sanitize: build-sanitize
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

test-freedesktop: build-freedesktop
	ctest --test-dir $(BUILD_FD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

# Every stage runs to its end, so that one run names every failure; the summary gives each
# stage's time and failed tests.
test: deps
	@scripts/run-stages.sh \
	  "$(BUILD)/" "$(MAKE) --no-print-directory test-plain" \
	  "$(BUILD_SAN)/" "$(MAKE) --no-print-directory test-sanitize" \
	  "$(BUILD_FD)/" "$(MAKE) --no-print-directory test-freedesktop"

test-busy:
	BUSY_CORES=$(BUSY_CORES) scripts/test-busy.sh

# Only the installed programs are built; DESTDIR stages the files for a packager.
install: deps
	$(FD_CONFIGURE)
	cmake --build $(BUILD_FD) -j $(JOBS) --target OvraBrowserHost ovra-bridge OvraSafariExtension ovra_bridge_library
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_FD) --prefix "$(PREFIX)"

package: deps
	$(FD_CONFIGURE)
	cmake --build $(BUILD_FD) -j $(JOBS) --target OvraBrowserHost ovra-bridge OvraSafariExtension ovra_bridge_library
	cd $(BUILD_FD) && cpack -G DEB

# Debian's headless Chromium, as installed, the extension and the programs of the freedesktop
# layout, as a Linux user has them.  (The simulated road, scripts/demo.sh, is a test of build/.)
demo: build-freedesktop
	@python3 scripts/demo-road.py $(BUILD_FD)

# The host's own end-to-end road, narrated, with stock headless Chromium and the test agent
# extension that sends what the driver tells it (and an intruder the host must refuse).
demo-chromium: build-freedesktop
	@python3 e2e/run_e2e.py --browser chromium --app $(BUILD_FD)/Ovra.app --stock --narrate

bench: build
	@scripts/bench.sh $(BUILD)

# Bounded libFuzzer runs (fuzz/run-fuzzers.sh runs them longer by hand).
fuzz: deps
	cmake --preset fuzz -B $(BUILD_FUZZ) $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz-all
	fuzz/run-fuzzers.sh -b $(BUILD_FUZZ) -t $(FUZZ_SECONDS) -j $(FUZZ_JOBS)

macos: deps
	JOBS=$(JOBS) OVRA_MACOS_CACHE="$(OVRA_CACHE)/macos" scripts/build-macos.sh $(BUILD_MACOS)

# Keeps OVRA_CACHE (the toolchain, the sources and ccache's objects); removing it starts from nothing.
clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ) $(BUILD_FD) $(BUILD_MACOS)/aarch64 $(BUILD_MACOS)/x86_64 $(BUILD_MACOS)/Ovra.app
