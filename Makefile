# Two entry points: `make run` serves the API locally, `make test` runs every test.
SHELL := /bin/bash
BUILD_DIR ?= build
FUZZ_BUILD_DIR ?= build-fuzz
SANITIZE_BUILD_DIR ?= build-asan
# make sanitize: test executables to build and run (SANITIZE_SUITES, e.g.
# "cmd_server_test sales_orders_test") and further CTest arguments
# (SANITIZE_TESTS); with neither, every test.
SANITIZE_SUITES ?=
SANITIZE_TESTS ?=
export SANITIZE_SUITES
BUILD_TYPE ?= RelWithDebInfo

.PHONY: run run-multi test announce-run announce-run-multi announce-test build deps services-dev services-test stop bench bench-volume bench-tills-reports fault fuzz sanitize clean build-profile drill-restore drill-failover

deps:
	@bash scripts/deps.sh

build: deps
	@bash scripts/build.sh $(BUILD_DIR) $(BUILD_TYPE)

# Serving needs only the server binary: no test, bench or fuzz target is built.
# Both say first what they are about to do and how long a first build takes.
run: announce-run deps
	@bash scripts/build.sh $(BUILD_DIR) $(BUILD_TYPE) erp_server
	@bash scripts/run.sh $(BUILD_DIR)

# The same with two server processes behind haproxy (deploy/haproxy.cfg) on
# APP_PORT; the processes listen on APP_PORT+1 and APP_PORT+2.
run-multi: announce-run-multi deps
	@bash scripts/build.sh $(BUILD_DIR) $(BUILD_TYPE) erp_server
	@ERP_RUN_PROCESSES=2 bash scripts/run.sh $(BUILD_DIR)

test: announce-test build
	@bash scripts/test.sh $(BUILD_DIR)

announce-run announce-run-multi announce-test:
	@bash scripts/announce.sh $(@:announce-%=%) $(BUILD_DIR)

bench: build
	@bash bench/run.sh $(BUILD_DIR)

# One dataset of a year at volume (seeded once into a kept template), every
# volume scenario and every GET route over it; BENCH_VOLUME_SCALE scales it.
bench-volume:
	@bash scripts/build.sh $(BUILD_DIR) $(BUILD_TYPE) erp_server
	@bash bench/volume.sh $(BUILD_DIR)

# The tills' open loop alone and under year reports, on the volume dataset,
# on the primary alone and with a streaming standby (not part of make test).
bench-tills-reports:
	@bash scripts/build.sh $(BUILD_DIR) $(BUILD_TYPE) erp_server bench_loadgen
	@bash bench/tills_reports.sh $(BUILD_DIR)

# Backups and a restore to a time on the volume dataset (pgBackRest, scripts/backup.sh):
# fails on anything the restore lost or kept wrongly; prints sizes and times.
drill-restore:
	@bash scripts/build.sh $(BUILD_DIR) $(BUILD_TYPE) erp_server
	@bash bench/drill_restore.sh $(BUILD_DIR)

# kill -9, Redis and PostgreSQL faults under load, on services of their own.
fault: build
	@bash tests/fault/run.sh $(BUILD_DIR)

# The failover drill: the PostgreSQL primary killed and frozen, the Redis
# master killed, a process started before its database, on a set-up of
# scripts/ha.sh (pg_auto_failover, Redis Sentinel) started afresh; about 15
# minutes, hence outside make test and make fault.
drill-failover: deps
	@bash scripts/ha.sh deps
	@bash scripts/build.sh $(BUILD_DIR) $(BUILD_TYPE) erp_server
	@bash tests/drill/failover.sh $(BUILD_DIR)

# libFuzzer targets in a separate clang build (FUZZ_SECONDS per target).
fuzz: deps
	@bash fuzz/run.sh $(FUZZ_BUILD_DIR)

# Every test under AddressSanitizer and UBSan, in a build directory of its
# own, on the services of make test; any finding fails it.
sanitize: deps
	@bash scripts/sanitize.sh $(SANITIZE_BUILD_DIR) $(SANITIZE_TESTS)

# A clean build with ccache off, then its slowest units and costliest headers
# (PROFILE_BUILD_DIR, build-profile by default; PROFILE_TARGETS, e.g.
# erp_server, limits the build).
PROFILE_BUILD_DIR ?= build-profile
PROFILE_TARGETS ?=
build-profile: deps
	@bash scripts/build-profile.sh $(PROFILE_BUILD_DIR) $(PROFILE_TARGETS)

stop:
	@bash scripts/services.sh stop dev || true
	@bash scripts/services.sh stop test || true

clean:
	rm -rf $(BUILD_DIR)
