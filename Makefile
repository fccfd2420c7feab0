# The two set-up commands of the README: `make run` and `make test`.
# Both start with the one install step, so a fresh Debian 12 machine needs nothing else.
JOBS ?= $(shell nproc)
BUILD_TEST := build/test
BUILD_RELEASE := build/release
BUILD_FUZZ := build/fuzz
BUILD_BENCH := build/bench
FUZZ_SECONDS ?= 30
# The Node that install-deps puts in build/node when the machine's is not on our line, then the
# system's own programs, which the install step brings: a python3 or cmake of the user's shell
# (pyenv, /usr/local) would make the suite depend on what a fresh machine lacks.
export PATH := $(CURDIR)/build/node/bin:/usr/sbin:/usr/bin:/sbin:/bin:$(PATH)
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# What the built interface and the compiled service are made from: rebuilt only when one changed.
WEB_INPUTS := $(shell find web/src devservice/src/shared web/public web/index.html web/package.json web/package-lock.json \
  web/vite.config.ts web/tsconfig.json web/tsconfig.app.json web/tsconfig.node.json -type f 2>/dev/null)
DEVSERVICE_INPUTS := $(shell find devservice/src devservice/test devservice/bench -name '*.ts' 2>/dev/null) \
  devservice/tsconfig.json

.PHONY: deps deps-check interface run build test unit-build unit fuzz e2e web web-test bench bench-deps clean devservice devservice-test \
  format format-check format-cxx format-check-cxx format-web format-check-web

deps:
	@bash scripts/install-deps.sh

# The interface the program embeds: built first when web/ is there (the C++ build then takes
# web/dist), else the build embeds its small committed fixture and needs no Node.
interface: deps $(if $(wildcard web/package.json),web/dist/index.html)

web/dist/index.html: $(WEB_INPUTS) | deps
	cd web && npm run build
	@touch $@

# Only what runs: no tests, no benchmarks (`make bench` builds those in build/bench). The
# configure step runs once; later the build itself notices changed CMake files.
build: interface
	@if [ ! -f $(BUILD_RELEASE)/build.ninja ] || ! grep -q '^QV_BENCH:BOOL=OFF' $(BUILD_RELEASE)/CMakeCache.txt; then \
	  cmake --preset release $(LAUNCHER); \
	fi
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

run: build devservice
	@bash scripts/run-app.sh $(BUILD_RELEASE)/quorvanel

# The configure steps are the presets of CMakePresets.json (test, release, bench, fuzz), so
# an IDE that reads them builds what these targets build.
# Each stage in turn, then a table of each one's wall and CPU time (scripts/stages.py). The
# install step is the first row and always runs, timed by bash, since on a fresh machine it is
# what brings python3; the check that every file the build and tests find comes from a package
# the install step names runs once the test build has found and compiled them.
TEST_STAGES := interface unit-build deps-check unit fuzz e2e web-test devservice-test format-check
test: SHELL := /bin/bash
test:
	@mkdir -p build; code=0; TIMEFORMAT='%R %U %S'; \
	{ time bash scripts/install-deps.sh 2>&3; } 3>&2 2>build/.deps-time || code=$$?; \
	if ! command -v python3 >/dev/null; then echo "deps: failed (exit $$code), $$(cat build/.deps-time) (wall, user, system s)"; exit 1; fi; \
	python3 scripts/stages.py --ran "deps $$(tail -n 1 build/.deps-time) $$code" $(TEST_STAGES)

# Every library, header and program the build and the tests find belongs to a package the
# install step names or to one it pulls in; else the check names the file and its package.
deps-check: deps
	@python3 scripts/check-deps.py

# One sanitizer build serves the unit and the end-to-end tests; the benchmarks are built
# only by `make bench`.
unit-build: interface
	cmake --preset test -UQV_PYTHON3
	cmake --build $(BUILD_TEST) -j $(JOBS)

unit: unit-build
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

# Each stage runs or fails: none is passed over because a file it looks for is missing.
fuzz:
	cmake --preset fuzz
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	bash scripts/run-fuzzers.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

e2e: devservice
	bash tests/e2e/halves.sh $(BUILD_TEST)

# The web interface: its lint, type check, unit tests, build (web/dist, embedded by the
# application) and browser tests against the built page.
web: deps
	cd web && npm run build

# The browser tests run against the one build of the interface (the `interface` target).
# Lint runs once, in format-check.
web-test: deps devservice interface
	cd web && npm run typecheck && npx vitest run && npm run test:browser

bench-deps:
	@bash scripts/install-deps.sh --bench

# One table of every figure beside its goal; the cloud service's own benchmarks after it.
# Fails, naming the rows, when a goal is missed or could not be measured; the service's
# benchmarks run either way.
bench: bench-deps interface devservice
	cmake --preset bench $(LAUNCHER)
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	@status=0; python3 scripts/bench-table.py $(BUILD_BENCH) || status=$$?; \
	(cd devservice && node dist/bench/records.bench.js && node dist/bench/bodies.bench.js && node dist/bench/marketplace.bench.js && node dist/bench/assistant.bench.js && node dist/bench/heavy.bench.js && node dist/bench/large_list.bench.js && node dist/bench/scale.bench.js) || status=1; \
	(cd web && node bench/editor.bench.mjs) || status=1; \
	(cd web && node bench/macros.bench.mjs) || status=1; \
	exit $$status

# The local cloud service (Node, SQLite): compiled with tsc, tested with node's test runner.
devservice: deps devservice/dist/.built

devservice/dist/.built: $(DEVSERVICE_INPUTS) | deps
	cd devservice && node_modules/.bin/tsc -p tsconfig.json
	@touch $@

# Tested from the one compile of the service the other stages use (compiled again only when a
# source changed); a compiled test whose source was since removed is deleted first, so it never
# runs from an old build. Only the *.test.js files are tests (helpers.js is not).
devservice-test: devservice
	cd devservice && for t in dist/test/*.test.js; do [ -e "test/$$(basename "$$t" .js).ts" ] || rm -f "$$t"; done
	cd devservice && node --test dist/test/*.test.js
	@# The same suite on PostgreSQL: a private server the run starts in a temporary folder and stops.
	cd devservice && node dist/test/with-postgres.js node --test dist/test/*.test.js

# The C++ sources of the project (what clang-format formats and checks), in batches over
# every core.
CXX_FORMAT_FILES = git ls-files -z -- '*.cpp' '*.h' ':!:web/**' ':!:devservice/**'
# The one major the install step brings on every release: another formats differently.
CLANG_FORMAT := clang-format-19
format-cxx: deps
	$(CXX_FORMAT_FILES) | xargs -0 -n 40 -P $(JOBS) $(CLANG_FORMAT) -i

# Fails, naming each file and line, where the code differs from what `make format` writes.
format-check-cxx: deps
	$(CXX_FORMAT_FILES) | xargs -0 -n 40 -P $(JOBS) $(CLANG_FORMAT) --dry-run -Werror

# Prettier and ESLint over the interface and the cloud service: the check fails on any file
# Prettier would change or any lint error; `format-web` rewrites the files and fixes what
# ESLint can.
format-check-web: deps
	cd web && npm run format:check && npm run lint
	cd devservice && npm run format:check && npm run lint

format-web: deps
	cd web && npm run format && npm run lint -- --fix
	cd devservice && npm run format && npm run lint -- --fix

# The whole check `make test` runs, and the rewrite that satisfies it.
format-check: format-check-cxx format-check-web
format: format-cxx format-web

clean:
	rm -rf build
