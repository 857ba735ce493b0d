# The two commands of the README: `make test` and `make run`. Both install what is missing first.
JOBS ?= $(shell nproc)
PRESET ?= default

.PHONY: all deps configure build test test-unit test-fuzz run asan tsan bench clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test-unit: build
	ctest --preset $(PRESET) -j $(JOBS)

# Bounded fuzz runs of the byte parsers (clang, libFuzzer), in a build of their own.
test-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

test: test-unit test-fuzz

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
