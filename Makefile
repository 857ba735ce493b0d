# The two commands of the README (`bash make.sh test`, `bash make.sh run`, which install make itself
# where it is missing): `make test` and `make run`. Both install what is missing first, and rebuild
# only what changed, so a second `make run` with nothing changed goes straight to the client.
JOBS ?= $(shell nproc)
PRESET ?= default
# The compiler cache keys sources by their place in the checkout, not by its absolute path, so a
# second clone (CI's) finds what an earlier one compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all deps ui configure build bench test test-unit test-ui test-fuzz soak run asan tsan clean \
        stage-unit stage-ui-checks stage-fuzz stage-e2e

all: build

deps:
	bash scripts/install-deps.sh

# The front-end's commands run on a Node of 20.19 or later: the system's, or where that one is older
# the one `deps` pinned into build/ui-node.
UI_NODE = bash $(CURDIR)/scripts/ui-node.sh

# The front-end: its packages from the lockfile, then ui/dist, which the C++ build embeds. ui/dist
# is built again only when a file it is built from is newer than it (the page icons are the
# shell's).
ui/node_modules/.package-lock.json: ui/package-lock.json | deps
	cd ui && $(UI_NODE) npm ci --no-audit --no-fund --prefer-offline

UI_SOURCES := $(shell find ui/src shell/icons -type f) \
  $(wildcard ui/index.html ui/package.json ui/tsconfig.json ui/vite.config.ts)

ui/dist/index.html: ui/node_modules/.package-lock.json $(UI_SOURCES)
	cd ui && $(UI_NODE) npm run --silent build

ui: ui/dist/index.html

# Configured once per preset: from then on the build itself re-runs CMake when a CMake file or the
# embedded folder's listing changes.
build/$(PRESET)/build.ninja: | deps ui
	cmake --preset $(PRESET) -DKESTRIVAL_UI_DIST=$(CURDIR)/ui/dist

configure: deps ui build/$(PRESET)/build.ninja

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

# The Google Benchmark programs (bench/), which the default build leaves out.
bench: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target benches

# Each stage's commands, so that `test` can run some of them side by side without building twice.
CTEST = ctest --preset $(PRESET) -j $(JOBS)
# Bounded fuzz runs of the byte parsers (clang, libFuzzer), in a build of their own.
FUZZ = cmake --preset fuzz && cmake --build --preset fuzz -j $(JOBS) && ctest --preset fuzz -j $(JOBS)
# The front-end's type check, lint (ESLint and Prettier's check) and unit tests.
UI_CHECKS = cd ui && $(UI_NODE) npm run --silent typecheck && $(UI_NODE) npm run --silent lint && \
  $(UI_NODE) npm run --silent test
# The browser tests (Debian's Chromium), which also drive the built client's loopback host.
E2E = cd ui && $(UI_NODE) npm run --silent e2e

test-unit: build
	$(CTEST)

test-fuzz: deps
	$(FUZZ)

test-ui: build
	$(UI_CHECKS)
	$(E2E)

# A desktop session of SOAK_MINUTES against the built client, outside the quick suite: dictations
# typed into an xterm, voice macros, hides and shows, the debug mode for a third of it, every
# process's memory sampled every 30 s (scripts/soak.py says what fails it).
SOAK_MINUTES ?= 60
soak: build
	python3 scripts/soak.py --minutes $(SOAK_MINUTES) --build build/$(PRESET) \
	  --samples build/$(PRESET)/soak-samples.jsonl

# The C++ tests, the front-end's checks and the fuzz runs each leave cores idle that the others
# fill, so they run side by side, each stage's output kept together and shown when it ends, all of
# them run even when one fails; the browser tests keep every core busy and run after them, whatever
# the others' outcome, so that one red run shows every stage's failures.
test: build
	@status=0; \
	$(MAKE) --no-print-directory -j 3 -k --output-sync=target stage-unit stage-ui-checks stage-fuzz || status=1; \
	$(MAKE) --no-print-directory stage-e2e || status=1; \
	exit $$status

# A stage's command, its output ended by the stage's status and duration.
stage = @echo "=== $@: $(1)"; start=$$(date +%s); ( $(1) ); status=$$?; \
	echo "=== $@ ended with status $$status after $$(( $$(date +%s) - start )) s"; exit $$status

stage-unit:
	$(call stage,$(CTEST))

stage-ui-checks:
	$(call stage,$(UI_CHECKS))

stage-fuzz:
	$(call stage,$(FUZZ))

stage-e2e:
	$(call stage,$(E2E))

asan:
	$(MAKE) test-unit PRESET=asan

tsan:
	$(MAKE) test-unit PRESET=tsan

run: build
	exec build/$(PRESET)/shell/kestrival-client

clean:
	rm -rf build
