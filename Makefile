# make run   installs what is missing, builds and opens the application
# make test  installs what is missing, builds and runs every test
# make bench installs what is missing, builds and runs the benchmarks
# make fuzz  installs what is missing, builds the fuzz targets with clang and runs
#            each for FUZZ_SECONDS (default 60), FUZZ_PARALLEL at a time
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= $(JOBS)

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/sonabinder $(ARGS)

test: build
	bash scripts/run-tests.sh $(BUILD) $(JOBS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bash scripts/run-benchmarks.sh $(BUILD)

fuzz: deps
	bash scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS) $(FUZZ_PARALLEL)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
