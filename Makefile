# The two commands a newcomer needs: `make play` and `make test`.
# A sysop's: `make install` (PREFIX, DESTDIR) and `make package` (a .deb).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# Seconds of fuzzing for each target of `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all play test fuzz deps configure clean install package

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh tools/deps.sh

configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

# Only the door itself, so the first game starts quickly.
play: configure
	cmake --build $(BUILD) -j $(JOBS) --target roamnik
	@sh tools/play.sh $(BUILD)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The door and its manual page only: installing needs no tests built.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target roamnik roamnik_man
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: configure
	cmake --build $(BUILD) -j $(JOBS) --target roamnik roamnik_man
	cd $(BUILD) && cpack -G DEB

# The readers of outside bytes under libFuzzer (clang++), in build-fuzz.
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) sh tools/fuzz.sh

clean:
	rm -rf $(BUILD) build-asan build-deep build-fuzz
