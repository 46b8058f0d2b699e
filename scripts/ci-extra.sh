#!/usr/bin/env bash
# The checks beyond ./test.sh: the whole test suite built with AddressSanitizer
# and UndefinedBehaviorSanitizer, then the number reader's fuzz target: every
# seed of its corpus replayed, and a fuzz run of bounded length.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
jobs="$(nproc)"
fuzz_seconds="${RELAXOGRAM_FUZZ_SECONDS:-60}"

echo "== Test suite with address and undefined-behaviour sanitizers (build-asan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELAXOGRAM_WERROR=ON \
  -DRELAXOGRAM_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$jobs"
(cd build-asan && ctest --output-on-failure --parallel "$jobs")

echo "== Fuzz target for the number reader (build-fuzz)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRELAXOGRAM_WERROR=ON -DRELAXOGRAM_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz --target fuzz_numberReader --parallel "$jobs"
fuzzer=build-fuzz/fuzz/fuzz_numberReader
corpus=fuzz/corpus/numberReader

echo "-- replaying the seed corpus"
"$fuzzer" "$corpus"/*

echo "-- fuzzing for ${fuzz_seconds} s"
# New inputs go to a scratch directory, so the corpus in the repository stays
# as committed; a finding is kept as build-fuzz/crash-*.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_total_time="$fuzz_seconds" -max_len=4096 -dict=fuzz/numberReader.dict \
  -artifact_prefix=build-fuzz/ -print_final_stats=1 "$scratch" "$corpus"
