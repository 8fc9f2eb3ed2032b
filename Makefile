# The two commands a newcomer needs: `make play` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all play test deps clean

all: $(BUILD)/roamnik

deps:
	@sh tools/deps.sh

$(BUILD)/Makefile: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

$(BUILD)/roamnik: deps $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) -j $(JOBS)

play: $(BUILD)/roamnik
	@sh tools/play.sh $(BUILD)

test: $(BUILD)/roamnik
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan

FORCE:
