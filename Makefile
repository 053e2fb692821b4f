# Each target does its own set-up on a fresh Debian 12 machine (as root): missing packages are
# installed from deps/debian-packages.txt and deps/e2e-packages.txt, then the project is configured and built.
#   make demo   builds and plays the whole road of one report in a sandbox home
#   make test   builds and runs every test, plainly and under AddressSanitizer + UBSan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BUILD := build
BUILD_SAN := build-sanitize

.PHONY: all deps build build-sanitize test test-plain test-sanitize demo demo-chromium bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh deps/debian-packages.txt deps/e2e-packages.txt

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVRA_SANITIZE=ON -DOVRA_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_SAN) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

test-sanitize: build-sanitize
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

test: test-plain test-sanitize

demo: build
	@scripts/demo.sh $(BUILD)

# The same road with a real headless Chromium and the end-to-end test's extension, narrated.
demo-chromium: build
	@python3 e2e/run_e2e.py --browser chromium --app $(BUILD)/Ovra.app --narrate

bench: build
	@scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
