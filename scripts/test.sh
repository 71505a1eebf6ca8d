#!/usr/bin/env bash
# Installs what is missing, builds the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer, checks an installed and packaged release build, and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=build-tests
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORRIN_SANITIZE=ON -DQUORRIN_BUILD_BENCH=OFF -DQUORRIN_WERROR=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"

# One optimised build as a packager makes it: the application, its helpers and the
# benchmarks (built, not run), installed into a staging folder and started from there with
# the build tree out of the way, and packaged as a Debian package (scripts/check-install.sh).
release=build-release
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQUORRIN_BUILD_TESTS=OFF \
  -DQUORRIN_BUILD_BENCH=ON -DQUORRIN_WERROR=ON >/dev/null
cmake --build "$release" --parallel "$(nproc)"
./scripts/check-install.sh "$release"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The share-link import under libFuzzer for a minute, in a clang build of its own. New inputs
# go to a scratch folder; the seeds under tests/fuzz/corpus are only read. Any finding (a
# sanitizer report, a crash, a broken promise of the import) fails the run and leaves the
# input in build-fuzz/artifacts/.
fuzz_build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORRIN_FUZZ=ON \
  -DQUORRIN_BUILD_TESTS=OFF -DQUORRIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" --parallel "$(nproc)" --target fuzz_import_uri fuzz_property_list
mkdir -p "$fuzz_build/artifacts"
scratch_corpus=$(mktemp -d)
trap 'rm -rf "$scratch_corpus"' EXIT
"$fuzz_build/bin/fuzz_import_uri" -max_total_time=60 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
  -dict=tests/fuzz/links.dict -artifact_prefix="$fuzz_build/artifacts/" "$scratch_corpus" tests/fuzz/corpus
# The property-list readers and writer against the parsing library for a minute, from seeds
# the writer made (tests/fuzz/plist_corpus): a disagreement stops the run like a crash.
mkdir -p "$scratch_corpus/plist"
"$fuzz_build/bin/fuzz_property_list" -max_total_time=60 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
  -dict=tests/fuzz/plist.dict -artifact_prefix="$fuzz_build/artifacts/" "$scratch_corpus/plist" tests/fuzz/plist_corpus

# The unit, acceptance and gui test programs in one run. Window tests and the scan of a real
# screen need an X server; everything else runs offscreen.
runner=()
if [ -z "${DISPLAY:-}" ]; then runner=(xvfb-run -a -s "-screen 0 1280x800x24"); fi
"${runner[@]}" ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
