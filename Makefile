# The two commands of the README: `make test` and `make run`. Both install what is missing first.
JOBS ?= $(shell nproc)
PRESET ?= default

.PHONY: all deps ui configure build test test-unit test-ui test-fuzz run asan tsan clean

all: build

deps:
	bash scripts/install-deps.sh

# The front-end: its packages from the lockfile, then ui/dist, which the C++ build embeds.
ui/node_modules/.package-lock.json: ui/package-lock.json | deps
	cd ui && npm ci --no-audit --no-fund --prefer-offline

ui: ui/node_modules/.package-lock.json
	cd ui && npm run --silent build

configure: deps ui
	cmake --preset $(PRESET) -DKESTRIVAL_UI_DIST=$(CURDIR)/ui/dist

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test-unit: build
	ctest --preset $(PRESET) -j $(JOBS)

# Bounded fuzz runs of the byte parsers (clang, libFuzzer), in a build of their own.
test-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

# Type check, lint (ESLint and Prettier's check), unit tests and the browser tests (Debian's
# Chromium) of the front-end; the browser tests also drive the built client's loopback host.
test-ui: build
	cd ui && npm run --silent typecheck
	cd ui && npm run --silent lint
	cd ui && npm run --silent test
	cd ui && npm run --silent e2e

test: test-unit test-ui test-fuzz

asan:
	$(MAKE) test-unit PRESET=asan

tsan:
	$(MAKE) test-unit PRESET=tsan

run: build
	@if [ -x build/$(PRESET)/shell/kestrival-client ]; then \
	  exec build/$(PRESET)/shell/kestrival-client; \
	else \
	  echo "kestrival-client is not built yet: the desktop client does not exist in this tree." >&2; \
	  exit 1; \
	fi

clean:
	rm -rf build
