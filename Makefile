# Thin wrapper over CMake. `make demo` builds and runs a search on examples/,
# `make test` builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build demo test clean install

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/dunal -d 1 examples/dwv.fa examples/vdv1.fa

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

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
