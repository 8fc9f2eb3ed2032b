# The two commands a newcomer needs: `make play` and `make test`.
# A sysop's: `make install` (PREFIX, DESTDIR) and `make package` (a .deb).
# Builds use JOBS compiler jobs at once (default: one per core, `nproc`);
# on a shared machine give fewer, e.g. `make test JOBS=4`.
# ARCH=arm64 cross-builds the door for 64-bit ARM boards in build-arm64
# (`make package ARCH=arm64`: the arm64 .deb), ARCH=armhf for 32-bit ARMv7
# ones in build-armhf; the tests run on this machine only (.ci/run plays
# both doors under qemu-user).
TOOLCHAIN_arm64 := aarch64
TOOLCHAIN_armhf := armhf
ifneq ($(TOOLCHAIN_$(ARCH)),)
BUILD ?= build-$(ARCH)
CROSS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$(TOOLCHAIN_$(ARCH)).cmake
DEPS_FOR := $(ARCH)
else ifneq ($(ARCH),)
ifeq ($(origin ARCH),command line)
$(error ARCH=$(ARCH): leave ARCH out for this machine, or give ARCH=arm64 or ARCH=armhf)
endif
endif
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# Seconds of fuzzing for each target of `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all play test fuzz deps configure clean install package native-only

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh tools/deps.sh $(DEPS_FOR)

configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CROSS)

# Only the door itself, so the first game starts quickly.
play: native-only configure
	cmake --build $(BUILD) -j $(JOBS) --target roamnik
	@sh tools/play.sh $(BUILD)

test: native-only all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The door and its manual page only: installing needs no tests built.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target roamnik roamnik_man
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The same two, then cpack packs what the install step puts in place.
package: configure
	cmake --build $(BUILD) -j $(JOBS) --target roamnik roamnik_man
	cd $(BUILD) && cpack -G DEB

native-only:
ifneq ($(CROSS),)
	@echo "make play and make test run on this machine; with ARCH=$(ARCH) give package, install or all" >&2
	@exit 1
endif

# The readers of outside bytes under libFuzzer (clang++), in build-fuzz.
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) sh tools/fuzz.sh

clean:
	rm -rf $(BUILD) build-arm64 build-armhf build-asan build-deep build-fuzz
