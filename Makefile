# Thin driver over CMake. `make run` and `make test` install what a fresh Debian machine
# lacks (when run as root), configure, build, and then run the example or every test.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_OUT   ?= fuzz-out
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES   := cmake g++ make libgtest-dev libncurses-dev tmux pkg-config
# What make run needs: no test suite, no GoogleTest.
RUN_PACKAGES := cmake g++ make libncurses-dev
# clang and its runtime libraries (libclang_rt.fuzzer comes with libclang-rt-14-dev).
FUZZ_PACKAGES := cmake clang libclang-rt-14-dev make libncurses-dev
EXAMPLE    ?= $(BUILD)/examples/hello.bin
# make fuzz: seconds per harness, and how many harnesses run at once.
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1

.PHONY: all deps fuzz-deps configure build run test test-normal test-asan bench bench-align \
        bench-clang soak install fuzz fuzz-build clean

all: build

# Installs the Debian packages the build and the tests need, if any is missing.
deps:
	@if command -v dpkg >/dev/null 2>&1; then \
	  missing=""; \
	  for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	  if [ -n "$$missing" ]; then \
	    if [ "$$(id -u)" = 0 ]; then \
	      echo "installing:$$missing"; \
	      apt-get update -q && DEBIAN_FRONTEND=noninteractive \
	        apt-get install -y -q --no-install-recommends $$missing; \
	    else \
	      echo "missing packages:$$missing (run make as root to install them)" >&2; exit 1; \
	    fi; \
	  fi; \
	fi

fuzz-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_TESTS=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds krve and the example only, quietly (the build's output is shown when it fails),
# then runs the example.
run:
	@$(MAKE) --no-print-directory deps PACKAGES="$(RUN_PACKAGES)"
	@mkdir -p $(BUILD)
	@{ [ -f $(BUILD)/CMakeCache.txt ] || \
	   cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_TESTS=OFF; } \
	  > $(BUILD)/run.log 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) --target krve examples >> $(BUILD)/run.log 2>&1 || \
	  { cat $(BUILD)/run.log; exit 1; }
	@$(BUILD)/bin/krve $(EXAMPLE)

# Every test twice: in the normal build and in a build with the address and
# undefined-behaviour sanitizers, where any report fails the test.
test: test-normal test-asan

test-normal: build
	cd $(BUILD) && ctest --output-on-failure --timeout 600 -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 600 -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target bench

# krve built with the functions aligned to 16 and to 64 bytes, beside the default build,
# measured in the same rounds: the ratios to the yardstick must not depend on placement.
# bench-clang does the same with clang, against a yardstick built by clang.
ALIGNS      ?= 16 64
CLANG_BUILD ?= build-clang
# $(call krve_builds,BUILD,CMAKE-ARGUMENTS): builds krve, its benchmark and yardstick in
# BUILD (configured without the tests if it is new) and krve alone in BUILD-alignN for
# each of ALIGNS, quietly.
krve_builds = \
	set -e; \
	[ -f $(1)/CMakeCache.txt ] || \
	  cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_TESTS=OFF $(2) > /dev/null; \
	cmake --build $(1) -j $(JOBS) --target krve krve_bench yardstick > /dev/null; \
	for a in $(ALIGNS); do \
	  cmake -S . -B $(1)-align$$a -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_TESTS=OFF $(2) \
	    -DCMAKE_CXX_FLAGS=-falign-functions=$$a > /dev/null; \
	  cmake --build $(1)-align$$a -j $(JOBS) --target krve > /dev/null; \
	done
krve_bench_run = $(1)/bench/krve_bench $(1)/bench/yardstick $(2)=$(1)/bin/krve \
	$(foreach a,$(ALIGNS),$(2)-align$(a)=$(1)-align$(a)/bin/krve)

bench-align: build
	@$(call krve_builds,$(BUILD),)
	$(call krve_bench_run,$(BUILD),g++)

bench-clang: fuzz-deps
	@$(call krve_builds,$(CLANG_BUILD),-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
	$(call krve_bench_run,$(CLANG_BUILD),clang)

# A long soak of the debugger against the bridge simulator (the test suite runs a short
# one). SOAK_SEED repeats an earlier run's key sequence and cuts.
SOAK_COMMANDS ?= 3000
SOAK_CUTS     ?= 12
SOAK_TIME     ?= 1800
SOAK_SEED     ?=
soak: build
	bash tests/debugger/e2e/soak.sh --commands $(SOAK_COMMANDS) --cuts $(SOAK_CUTS) \
	  --time $(SOAK_TIME) $(if $(SOAK_SEED),--seed $(SOAK_SEED)) \
	  $(BUILD)/bin/krvocd $(BUILD)/bin/krvbridge-sim $(BUILD)/examples/hello.bin \
	  $(BUILD)/examples/hello.map $(BUILD)/tests/support/krvfaultbridge

install: build
	cmake --install $(BUILD)

# The fuzz harnesses, built with clang and libFuzzer in their own build directory, each
# run for FUZZ_SECONDS with its seed corpus; the run's corpora and findings go to FUZZ_OUT.
fuzz-build: fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKRV_FUZZ=ON -DKRV_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_harnesses

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_OUT) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(CLANG_BUILD) $(BUILD)-align* \
	  $(CLANG_BUILD)-align*
