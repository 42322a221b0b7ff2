# pptest: make run starts the station on the simulated rig, make test runs
# every test. Both install the missing Debian packages first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX ?= /usr/local
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

.PHONY: all deps configure build station run test faults bench install package clean

all: build

deps:
	@scripts/ensure-deps

# Configured once; the build itself notices a changed CMakeLists.txt.
configure: deps
	@if [[ ! -f $(BUILD)/CMakeCache.txt || -n "$(CMAKE_ARGS)" ]]; then \
	  cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null; fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the station, and quiet when there is nothing to build: the compiler's
# warnings and errors still show.
station: configure
	@cmake --build $(BUILD) -j $(JOBS) --target pptest | { grep -vE '^\[ *[0-9]+%\] (Built target|Building|Linking)|^g?make' || true; }

# The station runs in a scratch directory, so its result files stay out of the tree.
run: station
	@mkdir -p station
	@cd station && ../$(BUILD)/pptest --sim $(ARGS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every scenario through the whole station, against its expectations.
faults: configure
	@cmake --build $(BUILD) -j $(JOBS) --target faults | { grep -vE '^\[ *[0-9]+%\] (Built target|Building|Linking)|^g?make' || true; }
	@$(BUILD)/faults scenarios

bench: build
	@scripts/bench $(BUILD)

# Installs into PREFIX (DESTDIR stages it elsewhere, as for a package).
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A .deb whose dependencies come from the programs' shared libraries.
package: build
	@scripts/ensure-deps dpkg-dev file
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls "$$PWD"/pptest_*.deb

clean:
	rm -rf $(BUILD)
