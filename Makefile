# A thin layer over CMake. `make run` opens the demo filter list in ZVCONFIG;
# `make test` builds everything and runs the whole test suite.
BUILD ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES = cmake ninja-build g++ pkg-config libncurses-dev libgtest-dev tmux libarchive-dev notmuch mutt python3
# What make test's package build needs (see deb below).
PACKAGES += dpkg-dev debhelper lintian file
CMAKE_FLAGS ?=

.PHONY: all deps build run test unit-test e2e-test asan-test release-build install-check deb clean

all: build

deps:
	@bash tools/ensure-packages.sh $(PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Only the editor it opens is built.
run: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target zvconfig
	$(BUILD)/bin/zvconfig demo

test: build
	bash tools/link-holes.sh $(BUILD)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)
	bash tools/install-check.sh $(BUILD)
	bash tools/hardening-check.sh $(BUILD)
	$(MAKE) --no-print-directory deb
	$(MAKE) --no-print-directory release-build
	$(MAKE) --no-print-directory asan-test
	$(MAKE) --no-print-directory fuzz-smoke

asan-test: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The whole tree (programs and tests) built as a user builds a release, where
# the optimiser changes which objects the linker takes, and checked for
# calls that only the programs' other libraries meet.
release-build: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_WERROR=ON >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	bash tools/link-holes.sh $(RELEASE_BUILD)
	bash tools/hardening-check.sh $(RELEASE_BUILD)

# Installs into a temporary prefix and runs the installed programs once.
install-check: build
	bash tools/install-check.sh $(BUILD)

# The Debian package, built by dpkg-buildpackage through debian/ with
# dpkg-buildflags, into $(DEB_OUT); lintian must find no error and no
# warning in it. Its times are those of the last commit, so that two clones
# give the same bytes.
DEB_PACKAGES = dpkg-dev debhelper lintian file
DEB_OUT ?= $(BUILD)/deb
DEB_CHANGES = $(DEB_OUT)/zelvane_$(shell dpkg-parsechangelog -S Version 2>/dev/null)_$(shell dpkg-architecture -qDEB_HOST_ARCH 2>/dev/null)
deb: deps
	@bash tools/ensure-packages.sh $(DEB_PACKAGES)
	@mkdir -p $(DEB_OUT)
	epoch=$${SOURCE_DATE_EPOCH:-$$(git log -1 --format=%ct 2>/dev/null || true)}; \
	if [ -n "$$epoch" ]; then export SOURCE_DATE_EPOCH=$$epoch; fi; \
	  ZV_DEB_DESTDIR=$(abspath $(DEB_OUT)) dpkg-buildpackage -us -uc -b \
	  --buildinfo-file=$(DEB_CHANGES).buildinfo --buildinfo-option=-u$(DEB_OUT) \
	  --changes-file=$(DEB_CHANGES).changes --changes-option=-u$(DEB_OUT)
	lintian --pedantic -I --fail-on error,warning $(DEB_CHANGES).changes
	bash tools/deb-check.sh $(DEB_CHANGES).deb
	@ls $(DEB_OUT)/*.deb

# Two clones of the last commit built the same way must give the same
# bytes: the packages and the programs.
.PHONY: repro-check
repro-check: deps
	@bash tools/ensure-packages.sh $(DEB_PACKAGES)
	bash tools/repro-check.sh $(JOBS)

# Every build directory the targets make, and what a package build leaves.
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
	rm -rf debian/build debian/zelvane debian/zelvane-dbgsym debian/.debhelper debian/tmp \
	  debian/files debian/*.substvars debian/*.debhelper.log debian/debhelper-build-stamp

# Fuzzing (clang, libFuzzer): `make fuzz` runs every target for FUZZ_SECONDS
# on its own copy of the seed corpus; `make fuzz-smoke` (the last step of
# `make test`) runs each for a few seconds on the committed corpus.
FUZZ_BUILD ?= fuzz-build
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 10
FUZZ_SMOKE_RUNS ?= 200000
# The runtime's package has another name on each Debian release: the first
# of the alternatives that the system knows is taken.
FUZZ_PACKAGES = clang 'libclang-rt-dev|libclang-rt-14-dev|libclang-rt-19-dev'

.PHONY: fuzz-deps fuzz-targets fuzz fuzz-smoke

fuzz-deps: deps
	@bash tools/ensure-packages.sh $(FUZZ_PACKAGES)

fuzz-targets: fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZV_FUZZ=ON -DZV_SANITIZE=ON -DZV_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-targets
	bash fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-targets
	bash fuzz/run-fuzzers.sh --smoke $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS) $(FUZZ_SMOKE_RUNS)

# The benchmarks (bench/): built with ZV_BENCH=ON in their own build
# directory, run by bench/run.sh (bench/run.py), which prints one table of
# figures against baselines measured in the same run and the table of
# goals. Without hyperfine (not installable everywhere) the driver times the
# runs itself and says so.
BENCH_BUILD ?= build-bench
BENCH_PACKAGES = libbenchmark-dev hyperfine python3 strace util-linux time

.PHONY: bench
bench: deps
	@bash tools/ensure-packages.sh $(BENCH_PACKAGES) || bash tools/ensure-packages.sh $(filter-out hyperfine,$(BENCH_PACKAGES))
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DZV_BENCH=ON -DZV_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_programs
	bash bench/run.sh $(BENCH_BUILD)
