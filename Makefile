# A thin layer over CMake. `make run` opens the demo filter list in ZVCONFIG;
# `make test` builds everything and runs the whole test suite.
BUILD ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES = cmake ninja-build g++ pkg-config libncurses-dev libgtest-dev tmux libarchive-dev
CMAKE_FLAGS ?=

.PHONY: all deps build run test unit-test e2e-test asan-test release-build install-check deb clean

all: build

deps:
	@bash tools/ensure-packages.sh $(PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/zvconfig demo

test: build
	bash tools/link-holes.sh $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	bash tools/install-check.sh $(BUILD)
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

# Installs into a temporary prefix and runs the installed programs once.
install-check: build
	bash tools/install-check.sh $(BUILD)

# The Debian package, built with CPack into $(BUILD); prints its path, after
# lintian found no error in it. dpkg-shlibdeps (dpkg-dev) works out the
# dependencies; without it they are declared by hand. The second configure
# finds it when it was just installed.
DEB_PACKAGES = dpkg-dev file lintian
deb: build
	@bash tools/ensure-packages.sh $(DEB_PACKAGES) || echo "make deb: declaring the dependencies by hand"
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) >/dev/null
	@cd $(BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@deb=$$(sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p' $(BUILD)/cpack.log); \
	if command -v lintian >/dev/null; then \
	  lintian --fail-on error "$$deb" >&2 || { echo "make deb: lintian found errors in $$deb" >&2; exit 1; }; \
	else echo "make deb: lintian is not installed, the package was not checked" >&2; fi; \
	echo "$$deb"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD)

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
