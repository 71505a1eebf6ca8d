#!/usr/bin/env bash
# Installs what is missing, builds the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer, checks an installed and packaged release build, and runs
# every test. Each phase's wall time is printed as it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
phase_started=$SECONDS
# Ends a phase: its name and wall time, and the time since the start.
phase_done() {
  echo "test.sh: $1 took $((SECONDS - phase_started)) s (total $((SECONDS - started)) s)"
  phase_started=$SECONDS
}

./scripts/install-deps.sh
phase_done "install"

# The sanitizers' reports need line tables and function names only: full debug information
# (-g) costs more compile time (measured: a tenth more on the libraries, half again on a test
# file) and slower links.
# A unity build compiles the sources of a target eight to a file: the Qt, GoogleTest and
# JSON headers are parsed once for eight sources, not for each.
build=build-tests
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
  -DQUORRIN_SANITIZE=ON -DQUORRIN_BUILD_BENCH=OFF -DQUORRIN_WERROR=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"
phase_done "sanitized test build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The suppressions must not hide the project's own leaks: a leak made on purpose inside a
# timer's slot, run through Qt's and GLib's event loop, must be reported, both in a
# QCoreApplication and in a QApplication (whose slots' leaks, those of the tray application
# and its windows, are reported through Qt Widgets' frames as well).
for application in QCoreApplication QApplication; do
  if planted=$(QT_QPA_PLATFORM=offscreen "$build/bin/planted_leak" "$application" 2>&1); then
    echo "test.sh: the leak planted in a slot of a $application was not reported; scripts/lsan.supp hides it" >&2
    exit 1
  fi
  if ! grep -q "Direct leak of 4096 byte(s) in 1 object(s)" <<<"$planted"; then
    echo "$planted" >&2
    echo "test.sh: the leak planted in a $application failed without the expected leak report" >&2
    exit 1
  fi
done
phase_done "planted leak check"

# The share-link import under libFuzzer for a minute, in a clang build of its own. New inputs
# go to a scratch folder; the seeds under tests/fuzz/corpus are only read. Any finding (a
# sanitizer report, a crash, a broken promise of the import) fails the run and leaves the
# input in build-fuzz/artifacts/.
# The fuzz build and the two fuzzers (side by side, one core each) run in the background while
# the Release build and check-install run: fuzzing is a fixed minute of wall time that needs
# no other phase. Their output goes to logs under build-fuzz/ and is shown when they are
# waited for.
fuzz_build=build-fuzz
mkdir -p "$fuzz_build/artifacts"
rm -f "$fuzz_build"/*.log "$fuzz_build/result"
scratch_corpus=$(mktemp -d)
fuzz_pid=
# An early end of the run also ends the fuzz build and the fuzzers (their own process group).
cleanup() {
  if [ -n "$fuzz_pid" ]; then kill -- -"$fuzz_pid" 2>/dev/null || true; fi
  if [ -n "${sources_pid:-}" ]; then kill -- -"$sources_pid" 2>/dev/null || true; fi
  rm -rf "$scratch_corpus"
}
trap cleanup EXIT
fuzz_all() {
  local begun=$SECONDS import_status=0 plist_status=0
  # Line tables are all a finding's stack needs.
  if ! {
    CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DQUORRIN_FUZZ=ON \
      -DQUORRIN_BUILD_TESTS=OFF -DQUORRIN_BUILD_BENCH=OFF >/dev/null &&
      cmake --build "$fuzz_build" --parallel "$(nproc)" --target fuzz_import_uri fuzz_property_list
  } >"$fuzz_build/build.log" 2>&1; then
    echo "test.sh: the fuzz build failed" >"$fuzz_build/result"
    return 1
  fi
  echo "test.sh: fuzz build took $((SECONDS - begun)) s (in the background)" >"$fuzz_build/result"
  begun=$SECONDS
  "$fuzz_build/bin/fuzz_import_uri" -max_total_time=60 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -dict=tests/fuzz/links.dict -artifact_prefix="$fuzz_build/artifacts/" "$scratch_corpus" tests/fuzz/corpus \
    >"$fuzz_build/fuzz_import_uri.log" 2>&1 &
  local import_pid=$!
  # The property-list readers and writer against the parsing library for a minute, from seeds
  # the writer made (tests/fuzz/plist_corpus): a disagreement stops the run like a crash.
  mkdir -p "$scratch_corpus/plist"
  "$fuzz_build/bin/fuzz_property_list" -max_total_time=60 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -dict=tests/fuzz/plist.dict -artifact_prefix="$fuzz_build/artifacts/" "$scratch_corpus/plist" tests/fuzz/plist_corpus \
    >"$fuzz_build/fuzz_property_list.log" 2>&1 &
  local plist_pid=$!
  wait "$import_pid" || import_status=$?
  wait "$plist_pid" || plist_status=$?
  echo "test.sh: fuzzing took $((SECONDS - begun)) s (in the background)" >>"$fuzz_build/result"
  [ "$import_status" = 0 ] && [ "$plist_status" = 0 ]
}
set -m
fuzz_all &
fuzz_pid=$!
set +m

# Every source compiles on its own, as in the build users make by default (one source a file,
# tests on), where the unity builds here could hide a missing include: the compiler's front end
# over each source (scripts/check-sources.sh), in the background beside the Release build.
mkdir -p build-sources
sources_log=build-sources/check.log
sources_pid=
sources_all() {
  local begun=$SECONDS status=0
  ./scripts/check-sources.sh build-sources >"$sources_log" 2>&1 || status=$?
  echo "test.sh: the check that every source compiles on its own took $((SECONDS - begun)) s (in the background)" >>"$sources_log"
  return "$status"
}
set -m
sources_all &
sources_pid=$!
set +m

# One optimised build as a packager makes it: the application, its helpers and the
# benchmarks (built, not run), installed into a staging folder and started from there with
# the build tree out of the way, and packaged as a Debian package (scripts/check-install.sh).
# A unity build too, as the test build: the same code in less than half the CPU time.
release=build-release
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQUORRIN_BUILD_TESTS=OFF \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 -DQUORRIN_BUILD_BENCH=ON -DQUORRIN_WERROR=ON >/dev/null
cmake --build "$release" --parallel "$(nproc)"
phase_done "release build (beside the fuzz build)"
./scripts/check-install.sh "$release"
phase_done "check-install (beside the fuzz build or fuzzing)"

fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
fuzz_pid=
if [ -s "$fuzz_build/fuzz_import_uri.log" ]; then
  echo "test.sh: fuzz_import_uri:"
  cat "$fuzz_build/fuzz_import_uri.log"
  echo "test.sh: fuzz_property_list:"
  cat "$fuzz_build/fuzz_property_list.log"
else
  cat "$fuzz_build/build.log"
fi
cat "$fuzz_build/result"
phase_done "waiting for fuzzing"
if [ "$fuzz_status" != 0 ]; then
  echo "test.sh: the fuzz build or a fuzzer failed (a finding's input is in $fuzz_build/artifacts/)" >&2
  exit 1
fi

sources_status=0
wait "$sources_pid" || sources_status=$?
sources_pid=
cat "$sources_log"
phase_done "waiting for the check that every source compiles on its own"
if [ "$sources_status" != 0 ]; then
  echo "test.sh: a source does not compile on its own (see above)" >&2
  exit 1
fi

# The unit, acceptance and gui test programs in one run. Window tests and the scan of a real
# screen need an X server; everything else runs offscreen.
runner=()
if [ -z "${DISPLAY:-}" ]; then runner=(xvfb-run -a -s "-screen 0 1280x800x24"); fi
status=0
"${runner[@]}" ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)" || status=$?
# A ctest entry shows as skipped when any test in it skipped, also a suite whose other tests
# ran and passed (cmake/GTestSuites.cmake): name each test that did not run.
skipped=$(sed -n 's/^\[  SKIPPED \] \([^ ]*\) ([0-9]* ms)$/  \1/p' "$build/Testing/Temporary/LastTest.log" 2>/dev/null || true)
if [ -n "$skipped" ]; then
  echo "test.sh: skipped tests (the other tests of their ctest entries ran):"
  echo "$skipped"
fi
phase_done "tests"
exit "$status"
