# make run    install what is missing, build, run the regression program
# make test   install, build, run every test (also in a sanitizer build)
# make bench  build and run the benchmarks
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
CTEST_FLAGS := --output-on-failure --timeout 300
# Unit tests run wide; the program tests (real processes on Xvfb, some of them timing
# timers and delays) run a few at a time so that they do not starve each other.
CTEST_UNIT := ctest $(CTEST_FLAGS) -j $(JOBS) -LE program
CTEST_PROGRAMS := ctest $(CTEST_FLAGS) -j 3 -L program

.PHONY: all deps build run test test-unit test-asan test-fuzz bench clean format

all: build

deps:
	@tools/install-deps

$(BUILD)/Makefile: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/regression

test: build
	cd $(BUILD) && $(CTEST_UNIT) && $(CTEST_PROGRAMS)
	$(MAKE) test-asan
	$(MAKE) test-fuzz

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRT_SANITIZE=ON -DRT_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 && \
	  $(CTEST_UNIT) && $(CTEST_PROGRAMS)

# Short runs of the libFuzzer targets, built with clang.
test-fuzz: deps
	@if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then \
	  CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRT_FUZZ=ON -DRT_BENCH=OFF && \
	  cmake --build $(FUZZ_BUILD) -j $(JOBS) && tools/run-fuzzers $(FUZZ_BUILD); \
	else echo "no fuzz targets"; fi

bench: build
	tools/run-benchmarks $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
