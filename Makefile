# Each target does its own set-up on a fresh Debian 12 machine (as root): missing packages are
# installed from deps/debian-packages.txt, then the project is configured and built.
#   make demo   builds and plays the whole road of one report in a sandbox home
#   make test   builds and runs every test, plainly and under AddressSanitizer + UBSan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BUILD := build
BUILD_SAN := build-sanitize

.PHONY: all deps build build-sanitize test test-plain test-sanitize demo bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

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

bench: build
	@scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
