# kavro developer targets. Every target works on a fresh Debian machine (as root) and is idempotent.
SHELL := /bin/bash
.DEFAULT_GOAL := test

PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
PIP := $(VENV)/bin/pip
JOBS ?= $(shell nproc)
SANITIZE ?= 0

# Debian packages the build, the tests and the fuzzers need.
APT_PACKAGES := g++ make pkg-config libyaml-dev libpcre2-dev libtomlplusplus-dev \
  libcli11-dev libtsl-ordered-map-dev libpolyclipping-dev libboost-dev libgtest-dev
FUZZ_APT_PACKAGES := clang-19 libclang-rt-19-dev nlohmann-json3-dev
PIP_PACKAGES := scikit-build-core cmake ninja pytest klayout gdstk pyyaml

CMAKE := $(VENV)/bin/cmake
CTEST := $(VENV)/bin/ctest
TEST_BUILD := build/tests$(if $(filter 1,$(SANITIZE)),-sanitize,)

.PHONY: setup system-packages venv install demo test cpp-test py-test dev bench fuzz clean

setup: install

system-packages:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing system packages:" $$missing; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

$(VENV)/.tools: | system-packages
	$(PYTHON) -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q $(PIP_PACKAGES)
	touch $@

venv: system-packages $(VENV)/.tools

# Incremental: scikit-build-core keeps its CMake tree under build/, so a re-install rebuilds only what changed.
install: venv
	$(PIP) install -q --no-build-isolation .

demo: setup
	$(PY) examples/demo.py

test: setup cpp-test py-test

cpp-test: venv
	$(CMAKE) -S . -B $(TEST_BUILD) -G Ninja -DKAVRO_PYTHON=OFF -DKAVRO_TESTS=ON \
	  -DCMAKE_BUILD_TYPE=$(if $(filter 1,$(SANITIZE)),Debug,RelWithDebInfo) \
	  -DKAVRO_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) >/dev/null
	$(CMAKE) --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && $(abspath $(CTEST)) --output-on-failure -j $(JOBS)

py-test: install
	$(PY) -m pytest -q tests/python

# Fast inner loop: incremental build of the libraries, tests and module in build/dev, then both test
# suites against the build tree (no pip install).
dev: venv
	$(CMAKE) -S . -B build/dev -G Ninja -DKAVRO_PYTHON=ON -DKAVRO_TESTS=ON -DKAVRO_DEV_PACKAGE=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) >/dev/null
	$(CMAKE) --build build/dev -j $(JOBS)
	cd build/dev && $(abspath $(CTEST)) --output-on-failure -j $(JOBS)
	PYTHONPATH=build/dev/pkg $(PY) -m pytest -q tests/python

bench: setup
	$(PY) bench/run.py

FUZZ_SECONDS ?= 60
fuzz: venv
	@missing=$$(for p in $(FUZZ_APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	$(CMAKE) -S . -B build/fuzz -G Ninja -DKAVRO_PYTHON=OFF -DKAVRO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) >/dev/null
	$(CMAKE) --build build/fuzz -j $(JOBS)
	./fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
