# For distributed-testing frameworks, which build an engine with
#   make EXE=<name> [EVALFILE=<network file>]
# This drives CMake: a Release build at the build machine's own instruction
# set level (ARCH=native; any VOREL_ARCH level may be given), without the
# tests, then copies the engine to EXE. EVALFILE embeds that network in place
# of the one in nets/. Everyday builds use CMake directly (see README.md).

EXE ?= vorel
ARCH ?= native
BUILD ?= build-make
JOBS ?= 4
CMAKE ?= cmake

ifeq ($(OS),Windows_NT)
  SUFFIX := .exe
  TARGET := $(patsubst %.exe,%,$(EXE)).exe
else
  SUFFIX :=
  TARGET := $(EXE)
endif

EVALFILE_PATH := $(if $(EVALFILE),$(abspath $(EVALFILE)))

.PHONY: all clean

all:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVOREL_ARCH=$(ARCH) -DVOREL_TESTS=OFF \
		"-DVOREL_EVALFILE=$(EVALFILE_PATH)"
	$(CMAKE) --build $(BUILD) --target vorel -j $(JOBS)
	cp $(BUILD)/vorel$(SUFFIX) "$(TARGET)"

clean:
	rm -rf $(BUILD)
