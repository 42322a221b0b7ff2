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

# A build that shows only the compiler's warnings and errors. GNU make tells
# the commands it runs that its output is a terminal (MAKE_TERMOUT), and
# CMake then colours its progress lines even into a pipe: both variables are
# dropped and any colour left is stripped, so the filter sees plain lines.
QUIET_BUILD = env -u MAKE_TERMOUT -u MAKE_TERMERR cmake --build $(BUILD) -j $(JOBS) --target
QUIET_FILTER = sed -u 's/\x1b\[[0-9;]*m//g' | { grep -vE '^\[ *[0-9]+%\] (Built target|Building|Linking)|^g?make' || true; }

# Only the station, and quiet when there is nothing to build.
station: configure
	@$(QUIET_BUILD) pptest 2>&1 | $(QUIET_FILTER)

# The station runs in a scratch directory, so its result files stay out of the tree.
run: station
	@mkdir -p station
	@cd station && ../$(BUILD)/pptest --sim $(ARGS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every scenario through the whole station, against its expectations.
faults: configure
	@$(QUIET_BUILD) faults 2>&1 | $(QUIET_FILTER)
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
