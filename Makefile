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

PREFIX ?= /usr/local
# Seconds of fuzzing for each target of `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all play test fuzz deps configure clean install package

clean:
	rm -rf $(BUILD) build-asan build-deep build-fuzz
