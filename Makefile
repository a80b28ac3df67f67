# The two commands the README gives:
#   make demo   builds the tool and runs it on a sample project under build/demo
#   make test   builds and runs every test, plainly and under the sanitizers,
#               and builds a Release tree, which must compile warning-free too
# Both install the packages they need first (scripts/setup.sh).

NPROC := $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=

.PHONY: all setup build build-asan build-release demo test test-normal test-asan bench clean

all: build

setup:
	bash scripts/setup.sh

build:
	cmake -S . -B build -G Ninja $(CMAKE_FLAGS)
	ninja -C build

build-asan:
	cmake -S . -B build-asan -G Ninja -DPELMOX_SANITIZE=ON $(CMAKE_FLAGS)
	ninja -C build-asan

# The build type packagers use. Its optimiser sees code the default build
# type does not, so it is built (not tested) by `make test`.
build-release:
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	ninja -C build-release

demo: setup
	$(MAKE) build
	bash scripts/demo.sh build

# Sanitizer reports must fail the run, leaks included. Exported so that the
# tool inherits the settings from the tests that start it.
test-asan: export ASAN_OPTIONS = detect_leaks=1:abort_on_error=0:exitcode=86
test-asan: export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1

# Every step always happens, so one report shows every failure; any failing
# fails the whole.
test: setup
	@status=0; \
	$(MAKE) test-normal || status=1; \
	$(MAKE) test-asan || status=1; \
	$(MAKE) build-release || status=1; \
	exit $$status

test-normal: build
	ctest --test-dir build -j$(NPROC) --output-on-failure

test-asan: build-asan
	ctest --test-dir build-asan -j$(NPROC) --output-on-failure

bench: setup
	$(MAKE) build
	PELMOX_BIN=$(CURDIR)/build/pelmox bash bench/run-all.sh

clean:
	rm -rf build build-asan build-release
