BUILD ?= build
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench asan fuzz soak clean screenshots windows-prefix \
        windows test-windows windows-package rehearsal test-rehearsal reproduce

# The Windows dependency prefix (Qt, OpenSSL, ...), cached outside the work tree.
WINDOWS_PREFIX = $(shell ./scripts/build-windows-prefix --path)

deps:
	./scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build $(BUILD)/$(PRESET) -j $(JOBS)

test: build
	cd $(BUILD)/$(PRESET) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(if $(filter default,$(PRESET)),$(MAKE) test-rehearsal)
	$(if $(filter default,$(PRESET)),$(MAKE) test-windows)

# The rehearsal signer and the rehearsal market tool, then the commands of a first run.
rehearsal: deps
	cmake --preset rehearsal
	cmake --build $(BUILD)/rehearsal -j $(JOBS) --target zel_signer_buyer zel_rehearsal_market
	@rehearsal_market/first-run $(BUILD)/rehearsal

# The rehearsal market's tests and the end-to-end exchange through the real window, from a
# rehearsal build of only what they need.
REHEARSAL_PRESET ?= rehearsal
test-rehearsal: deps
	cmake --preset $(REHEARSAL_PRESET)
	cmake --build $(BUILD)/$(REHEARSAL_PRESET) -j $(JOBS) --target rehearsal_tests
	cd $(BUILD)/$(REHEARSAL_PRESET) && QT_QPA_PLATFORM=offscreen ctest -L rehearsal --output-on-failure -j $(JOBS)

# Only the program: the window appears without the tests, fuzzers and benchmarks built first.
run: configure
	cmake --build $(BUILD)/$(PRESET) -j $(JOBS) --target zel_signer_buyer
	./scripts/run-signer $(BUILD)/$(PRESET)

bench: deps
	cmake --preset default && cmake --build $(BUILD)/default -j $(JOBS) --target zel_bench
	$(BUILD)/default/bench/zel_bench --benchmark_out_format=json --benchmark_out=$(BUILD)/default/bench.json

screenshots: build windows-package
	cd $(BUILD)/$(PRESET) && QT_QPA_PLATFORM=offscreen ./screenshots/zel_screenshots screenshots
	cd $(BUILD)/$(PRESET) && QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 ./screenshots/zel_screenshots screenshots/scale200
	./scripts/xvfb-window-shot $(BUILD)/$(PRESET) $(BUILD)/$(PRESET)/screenshots/window-xvfb.png
	./scripts/wine-window-shot $(BUILD)/windows/package/zel_signer_buyer $(BUILD)/$(PRESET)/screenshots/window-wine.png

asan:
	$(MAKE) test PRESET=asan

# Every fuzz target for FUZZ_SECONDS each, FUZZ_PARALLEL at once (clang, libFuzzer).
FUZZ_SECONDS ?= 180
FUZZ_PARALLEL ?= 4
fuzz:
	./scripts/install-deps clang-14 libclang-rt-14-dev
	cmake --preset fuzz && cmake --build $(BUILD)/fuzz -j $(JOBS)
	fuzz/run-fuzzers.sh $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

# The key store's crash-consistency tests with SOAK_KILLS kills each.
SOAK_KILLS ?= 1000
soak: build
	ZEL_CRASH_KILLS=$(SOAK_KILLS) QT_QPA_PLATFORM=offscreen $(BUILD)/$(PRESET)/tests/key_store_crash_test

# From the archive in ../shared/cache when one matches its SHA256SUMS, else built from sources.
windows-prefix: deps
	./scripts/fetch-windows-prefix
	./scripts/build-windows-prefix >/dev/null

# app.dll, zel_signer_buyer.exe and every test as Windows programs.
windows: windows-prefix
	cmake --preset windows -DZEL_WINDOWS_PREFIX=$(WINDOWS_PREFIX)
	cmake --build $(BUILD)/windows -j $(JOBS)

# The whole suite as Windows programs under wine64, then the package and its import check, then
# the installer under Wine (install, the window, an identity, uninstall, reinstall, upgrade) from
# a build of its own with a test market key.
# A test that times out under Wine is run once more (a Wine-side hang seen about once in a few
# hundred runs on a loaded machine); a second timeout or any failure still fails the suite.
test-windows: windows
	cd $(BUILD)/windows && ctest --output-on-failure -j $(JOBS) --repeat after-timeout:2
	./scripts/windows-package $(BUILD)/windows $(WINDOWS_PREFIX) >/dev/null
	./scripts/test-windows-installer $(BUILD)/windows-installer $(WINDOWS_PREFIX) $(JOBS)

# zel_signer_buyer.exe beside data/ (app.dll, Qt, plugins), as a folder, a zip and a per-user
# MSI, with SHA256SUMS beside them.
windows-package: windows
	./scripts/windows-package $(BUILD)/windows $(WINDOWS_PREFIX)

# The package built twice from this commit in two fresh clones, and the two compared.
reproduce: windows-prefix
	./scripts/reproduce-windows-package $(BUILD)/reproduce $(JOBS)

clean:
	rm -rf $(BUILD)
