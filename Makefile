# make run       installs what is missing, builds and opens the application
# make test      installs what is missing, builds (warnings are errors) and runs every test
# make test-asan installs what is missing, builds build-asan with AddressSanitizer and
#                UndefinedBehaviorSanitizer and runs every test there (CI runs it
#                after make test)
# make test-tsan installs what is missing, builds build-tsan with ThreadSanitizer and
#                runs every test there (CI does not run it: the build is long)
# make bench     installs what is missing, builds and runs the benchmarks
# make fuzz      installs what is missing, builds the fuzz targets with clang and runs
#                each for FUZZ_SECONDS (default 60), FUZZ_PARALLEL at a time
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSB_WERROR=ON
# The sanitizers bring warnings of their own; the normal build holds the warnings line.
ASAN_FLAGS ?= -DSB_SANITIZE=address,undefined -DSB_WERROR=OFF
TSAN_BUILD ?= build-tsan
TSAN_FLAGS ?= -DSB_SANITIZE=thread -DSB_WERROR=OFF
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= $(JOBS)

.PHONY: all deps configure build run test test-asan test-tsan bench fuzz clean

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

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) $(ASAN_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	bash scripts/run-tests.sh $(ASAN_BUILD) $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) $(TSAN_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	bash scripts/run-tests.sh $(TSAN_BUILD) $(JOBS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bash scripts/run-benchmarks.sh $(BUILD)

fuzz: deps
	bash scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS) $(FUZZ_PARALLEL)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
