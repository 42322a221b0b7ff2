# pptest: make run starts the station on the simulated rig, make test runs
# every test. Both install the missing Debian packages first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX ?= /usr/local
# make install and make package build in a directory of their own, without
# the tests, so they need only what building the programs needs.
DIST ?= build-dist
MAINTAINER ?=
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

.PHONY: all deps test-deps configure build station run test faults bench dist install package clean

all: build

deps:
	@scripts/ensure-deps

# What the tests run beside the programs: a PostgreSQL server, Chromium, lintian.
test-deps:
	@scripts/ensure-deps --test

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

# Only the station: one line when there is something to build, then only
# what the compiler says; nothing when there is nothing to build.
station: deps
	@scripts/build-station $(BUILD) $(JOBS) "$(CMAKE_ARGS)"

# The station runs in a scratch directory, so its result files stay out of the tree.
run: station
	@mkdir -p station
	@cd station && ../$(BUILD)/pptest --sim $(ARGS)

# The tests run side by side, at least eight at a time even on a machine of
# fewer cores: the terminal tests spend most of their time waiting on the
# station's real clock.
TEST_JOBS ?= $(shell j=$(JOBS); echo $$((j < 8 ? 8 : j)))

# The tests' scratch directories go to a RAM disk where there is a roomy one
# that runs programs: the station gets every line it writes onto the disk
# (fsync), which on a busy disk costs more than the tests themselves.
TEST_TMPDIR ?= $(shell findmnt -no FSTYPE,OPTIONS /dev/shm 2>/dev/null | grep -q '^tmpfs' && \
  ! findmnt -no OPTIONS /dev/shm | grep -qw noexec && \
  df --output=avail -k /dev/shm | awk 'NR == 2 && $$1 > 2097152 { print "/dev/shm" }')

test: test-deps build
	@$(if $(TEST_TMPDIR),TMPDIR=$(TEST_TMPDIR) )ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

# Every scenario through the whole station, against its expectations.
faults: configure
	@$(QUIET_BUILD) faults 2>&1 | $(QUIET_FILTER)
	@$(BUILD)/faults scenarios

bench: build
	@scripts/bench $(BUILD)

# The programs alone (BUILD_TESTING off), for make install and make package.
# MAINTAINER="Name <address>" sets the package's Maintainer field.
dist:
	@scripts/ensure-deps --build
	@if [[ ! -f $(DIST)/CMakeCache.txt || -n "$(CMAKE_ARGS)$(MAINTAINER)" ]]; then \
	  cmake -S . -B $(DIST) -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    $(if $(MAINTAINER),"-DPPTEST_MAINTAINER=$(MAINTAINER)") $(CMAKE_ARGS) >/dev/null; fi
	@cmake --build $(DIST) -j $(JOBS)

# Installs into PREFIX (DESTDIR stages it elsewhere, as for a package), the
# programs stripped and their debug symbols kept in $(DIST)/debug.
install: dist
	@cmake --install $(DIST) --prefix $(PREFIX)

# A .deb that lintian passes, its dependencies from the programs' shared libraries.
package: dist
	@scripts/ensure-deps --build dpkg-dev file binutils
	@cd $(DIST) && cpack -G DEB >/dev/null && ls "$$PWD"/pptest_*.deb

clean:
	rm -rf $(BUILD) $(DIST)
