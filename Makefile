# The two commands: `make run` sets everything up and starts Nookery; `make test` runs every test.
.PHONY: deps build build-dev web run test test-unit test-api clean

deps:
	@scripts/install-deps

build: deps web
	@cmake --preset release >/dev/null
	@cmake --build --preset release

build-dev: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev

web: deps
	@if [ -x scripts/build-web ]; then scripts/build-web; fi

run: build
	@scripts/run

test: build-dev web
	@scripts/test

clean:
	rm -rf build
