# Thin wrapper over CMake. `make demo` builds and runs a search on examples/,
# `make test` builds everything and runs every test, `make test-asan` the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, `make fuzz` builds the libFuzzer
# targets with clang and runs each for FUZZ_SECONDS on its corpus.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fasta_reader command_line listing_reader

.PHONY: all build demo test test-asan fuzz fuzz-build clean install

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/dunal -d 1 examples/dwv.fa examples/vdv1.fa

test:
	$(MAKE) build CMAKE_FLAGS="-DDUNAL_REQUIRE_GTEST=ON $(CMAKE_FLAGS)"
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	$(MAKE) test BUILD=build-asan \
	  CMAKE_FLAGS="-DDUNAL_SANITIZE=asan-ubsan -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)"

# The fuzz build has its own directory and compiler; new corpus entries go to
# $(FUZZ_BUILD)/corpus, the seeds in fuzz/corpus stay as committed. A crash leaves
# its input in $(FUZZ_BUILD) and fails the target.
fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DDUNAL_FUZZ=ON -DDUNAL_TESTS=OFF -DDUNAL_TOOLS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s" && \
	  $(abspath $(FUZZ_BUILD))/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 \
	    -rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 \
	    -artifact_prefix=$(abspath $(FUZZ_BUILD))/$$t- \
	    $(abspath $(FUZZ_BUILD))/corpus/$$t $(abspath fuzz/corpus)/$$t || exit 1; \
	done

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

# `make bench` compares dunal with peer aligners (bench/run_bench.py; BENCH_ARGS=--quick
# for one run on the small pairs). The build may fail while dunal is incomplete: the
# benchmark then records dunal as missing or failing and still measures the peers.
# `make bench-selftest` checks the simulator and the harness.
BENCH_ARGS ?=

.PHONY: bench bench-selftest

bench:
	-$(MAKE) --no-print-directory build
	python3 bench/run_bench.py --dunal $(BUILD)/dunal $(BENCH_ARGS)

bench-selftest:
	python3 bench/test_simulate.py
	python3 bench/test_run_bench.py
	python3 bench/test_inputs.py
	python3 bench/test_speed.py
