#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# The checks beyond ./test.sh: the whole test suite built with AddressSanitizer
# and UndefinedBehaviorSanitizer, then the number reader's two fuzz targets:
# every seed of their corpora replayed, and fuzz runs of bounded length
# (RELAXOGRAM_FUZZ_SECONDS, 60 by default, and half of it for rounding).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
# Every source file names its licence.
scripts/check-spdx.sh
# The BIDS validator that tst_bidsExport runs, installed once for every build
# here; where npm cannot reach its registry the test says so and is skipped.
scripts/install-bids-validator.sh >/dev/null || echo "note: the BIDS validator could not be installed (see above)"
jobs="$(nproc)"
fuzz_seconds="${RELAXOGRAM_FUZZ_SECONDS:-60}"

echo "== Test suite with address and undefined-behaviour sanitizers (build-asan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELAXOGRAM_WERROR=ON \
  -DRELAXOGRAM_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$jobs"
# Leak checking stops the world through ptrace, which some containers forbid;
# then the suite runs with address and undefined-behaviour checks only.
if QT_QPA_PLATFORM=offscreen build-asan/app/relaxogram --help 2>&1 >/dev/null \
    | grep -q "LeakSanitizer has encountered a fatal error"; then
  echo "note: LeakSanitizer cannot run here; leak checking is off for this run"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi
(cd build-asan && ctest --output-on-failure --parallel "$jobs")

scripts/ci-window.sh

echo "== Fuzz targets for the number reader (build-fuzz)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRELAXOGRAM_WERROR=ON -DRELAXOGRAM_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz --target fuzz_numberReader fuzz_numberRounding --parallel "$jobs"

# New inputs go to a scratch directory, so the corpora in the repository stay
# as committed; a finding is kept as build-fuzz/crash-*.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# fuzz TARGET SECONDS [libFuzzer options]: replays the target's seed corpus,
# then fuzzes it for SECONDS.
fuzz() {
  local target="$1" seconds="$2"
  shift 2
  local corpus="fuzz/corpus/$target"
  echo "-- $target: replaying the seed corpus"
  "build-fuzz/fuzz/fuzz_$target" "$corpus"/*
  echo "-- $target: fuzzing for $seconds s"
  mkdir -p "$scratch/$target"
  "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -artifact_prefix=build-fuzz/ \
    -print_final_stats=1 "$@" "$scratch/$target" "$corpus"
}

fuzz numberReader "$fuzz_seconds" -max_len=4096 -dict=fuzz/numberReader.dict
fuzz numberRounding "$((fuzz_seconds / 2))" -max_len=16
scripts/ci-reader-oom.sh
scripts/ci-install.sh
