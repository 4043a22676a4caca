# The two commands: `make run` sets everything up and starts Nookery; `make test` runs every test.
.PHONY: deps docs-assets build build-dev web test-packages run test test-faults test-soak test-fresh clean

deps:
	@scripts/install-deps

# The API viewer and chart files are compiled into the binary.
docs-assets: deps
	@scripts/build-docs-assets

build: deps docs-assets web
	@cmake --preset release >/dev/null
	@cmake --build --preset release

build-dev: deps docs-assets
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev

web: deps
	@if [ -x scripts/build-web ]; then scripts/build-web; fi

# The npm packages of the browser and docs tests: installed here, so the tests never fetch.
test-packages: deps
	@scripts/npm-install tests/e2e
	@scripts/npm-install tests/docs

# Installs and builds with the output in .local/log (printed on failure), then starts Nookery.
run:
	@scripts/run

test: build-dev web test-packages
	@scripts/test

# The two commands above on a pristine Debian 12 root, as root and as a user (needs root).
test-fresh:
	@scripts/test-fresh

# Real faults: PostgreSQL stopped under load, SMTP closed or stalling, a full disk, SIGKILL (root),
# slow and greedy clients (the descriptor-limit tests run the release binary).
test-faults: build build-dev
	@scripts/install-deps --tools
	@tests/faults/run

# Not part of test: ten minutes of load on the release build, then the concurrency test for a minute.
test-soak: build build-dev
	@scripts/install-deps --tools
	@tests/soak/run

clean:
	rm -rf build

# Operations: the installed release as its systemd unit runs it, behind a real nginx (path prefix,
# host root, two instances), migrations, and the README's backup, restore and upgrade commands.
.PHONY: test-ops dist
test-ops: build
	@scripts/install-deps --tools
	@tests/ops/run

# The release tarball, build/dist/nookery-VERSION-debian12-ARCH.tar.gz.
dist: build
	@scripts/dist

# Fuzzing with libFuzzer (clang 16): each target for FUZZ_SECONDS (600 unless set).
.PHONY: fuzz
fuzz: deps
	@scripts/install-deps --tools
	@scripts/fuzz $(or $(FUZZ_SECONDS),600)

# The benchmark table: each figure beside nginx, pgbench, libxcrypt, vips or ImageMagick measured
# in the same run (bench/README.md).
.PHONY: bench
bench: build
	@bench/run
