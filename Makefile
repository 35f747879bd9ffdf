# Thin wrapper over CMake. `make run` starts the saver, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-unit package fuzz clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-saver $(BUILD)

test: build
	@bash scripts/run-tests $(BUILD)

# Each fuzz target for FUZZ_SECONDS (default 60) with ASan and UBSan.
FUZZ_SECONDS ?= 60
fuzz: deps
	@bash scripts/run-fuzz $(FUZZ_SECONDS)

# The Debian package, written into $(BUILD).
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) build-asan build-fuzz
