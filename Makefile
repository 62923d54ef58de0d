# make         builds everything into build/ (the door is build/pathmere)
# make test    installs what is missing, builds and runs every test, then again
#              under AddressSanitizer and UndefinedBehaviorSanitizer
# make demo    builds the door and the compiler and runs the door in local mode
#              on the bundled sample nodelist
# make package builds the Debian package
#              build-package/pathmere_VERSION-REVISION_ARCH.deb
# make package-arm64, make package-armhf
#              cross-build the Debian package for an ARM board (a Raspberry
#              Pi): build-package-ARCH/pathmere_VERSION-REVISION_ARCH.deb
# make test-arm64, make test-armhf
#              cross-build everything for that board and run every test under
#              qemu-user, the end-to-end tests too
# make clang   builds everything with clang 14 into build-clang/ and runs the
#              tests (not part of make test: it would double its build time)
# make fuzz    builds the fuzz targets with clang and libFuzzer and runs each
#              for FUZZ_SECONDS (120)
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
# Runs at once in one checkout take turns at installing, configuring and
# building; their tests may run side by side.
LOCK := flock $(CURDIR)/.make.lock

.PHONY: all deps build test demo package package-arm64 package-armhf test-arm64 test-armhf \
  clang bench fuzz format clean

all: build

deps:
	@$(LOCK) scripts/install-deps.sh

build: deps
	@$(LOCK) sh -c 'cmake --preset default >/dev/null && cmake --build --preset default -j $(JOBS)'

test: build
	ctest --preset default -j $(JOBS)
	@$(LOCK) sh -c 'cmake --preset asan >/dev/null && cmake --build --preset asan -j $(JOBS)'
	ctest --preset asan -j $(JOBS)

# The demo's reader wants the door, not the compiler's lines: only the door and
# the nodelist compiler are built, with one line of progress, and the build's
# output is shown only when it fails.
demo: deps
	@$(LOCK) scripts/quietly.sh "Building the door and the nodelist compiler" sh -c \
	  'cmake --preset default && cmake --build --preset default -j $(JOBS) --target pathmere pathmere-nodelist'
	@scripts/demo.sh

package:
	@$(LOCK) scripts/install-deps.sh package
	@$(LOCK) sh -c 'cmake --preset package >/dev/null && cmake --build --preset package -j $(JOBS) && cpack --preset package'

package-arm64 package-armhf: package-%:
	@$(LOCK) scripts/install-deps.sh package-$*
	@$(LOCK) sh -c 'cmake --preset package-$* >/dev/null && cmake --build --preset package-$* -j $(JOBS) && cpack --preset package-$*'

test-arm64 test-armhf: test-%:
	@$(LOCK) scripts/install-deps.sh $*
	@$(LOCK) sh -c 'cmake --preset $* >/dev/null && cmake --build --preset $* -j $(JOBS)'
	ctest --preset $* -j $(JOBS)

clang:
	@$(LOCK) scripts/install-deps.sh clang
	@$(LOCK) sh -c 'cmake --preset clang >/dev/null && cmake --build --preset clang -j $(JOBS)'
	ctest --preset clang -j $(JOBS)

bench: build
	@bench/run.sh

fuzz:
	@scripts/fuzz.sh

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-clang build-fuzz build-package build-arm64 build-armhf \
	  build-package-arm64 build-package-armhf
