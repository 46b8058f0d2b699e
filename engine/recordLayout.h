#pragma once

#include <cstddef>

// A dictionary entry: eleven simulated samples, then T1, T2, rozptyl,
// off-resonance and M0.
constexpr std::size_t kEntrySize = 16;
// A pixel record: eleven measured samples, the row coordinate, a second coordinate.
constexpr std::size_t kRecordSize = 13;
constexpr std::size_t kSamples = 11;

constexpr std::size_t kT1Index = 11;
constexpr std::size_t kT2Index = 12;
constexpr std::size_t kRozptylIndex = 13;
constexpr std::size_t kOffresonanceIndex = 14;
constexpr std::size_t kM0Index = 15;

constexpr std::size_t kRowCoordinateIndex = 11;
