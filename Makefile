# Two entry points: `make run` serves the API locally, `make test` runs every test.
SHELL := /bin/bash
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: run test build deps services-dev services-test stop bench clean

deps:
	@bash scripts/deps.sh

build: deps
	@bash scripts/build.sh $(BUILD_DIR) $(BUILD_TYPE)

run: build
	@bash scripts/run.sh $(BUILD_DIR)

test: build
	@bash scripts/test.sh $(BUILD_DIR)

bench: build
	@bash bench/run.sh $(BUILD_DIR)

stop:
	@bash scripts/services.sh stop dev || true
	@bash scripts/services.sh stop test || true

clean:
	rm -rf $(BUILD_DIR)
