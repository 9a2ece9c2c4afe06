# make run   installs what is missing, builds and opens the application
# make test  installs what is missing, builds and runs every test
# make bench installs what is missing, builds and runs the benchmarks
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build run test bench clean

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

clean:
	rm -rf $(BUILD)
