// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/bssfp.h"
#include "simulate/bssfpTrain.h"

#include <array>
#include <optional>
#include <string>

// An acquisition of eleven samples, each of its own kind: the eleven numbers
// of a pixel record in the order they were acquired. Units as in bssfp.h
// (ms, degrees); the sequence file gives seconds and is converted on reading.

enum class SampleKind {
    Spgr,     // spoiled gradient echo in steady state: ideally (Ernst) or RF-spoiled
    Bssfp,    // balanced SSFP in steady state, echo at TR / 2
    IrBssfp,  // one echo of a balanced SSFP train after a preparation
};

// The repetition times a simulation takes, from the sequence file and from
// --tr alike. Below half a millisecond no scanner fits an RF pulse and an
// echo into a TR, and a shorter TR only costs time: the bSSFP series to
// average a frequency spread grows as 1 / TR squared up to its longest (TR
// 0.1 ms takes 12 s on the default grid where TR 5 ms takes 0.1 s, TR 1e-12 s
// takes minutes, and a TR near 1e-300 s gives NaN). Above a second none of
// these sequences is run; a TR given in ms by mistake lands there.
constexpr double kShortestTrMs = 0.5;
constexpr double kLongestTrMs = 1000.0;

// Empty when trMs lies in that range, else why no TR beyond it is simulated.
std::string trOutOfRange(double trMs);

struct AcquisitionSample {
    SampleKind kind = SampleKind::Bssfp;
    double flipAngleDeg = 15.0;
    double trMs = 5.0;
    double teMs = 2.5;
    // bssfp: RF phase added from one pulse to the next, in radians.
    double phaseIncrementRad = 0.0;
    // spgr: the RF spoiling increment in degrees (the RF phase of pulse n is
    // increment n (n + 1) / 2); none for ideal spoiling.
    std::optional<double> spoilingIncrementDeg;
    // ir-bssfp: the echo of the train, 0 after its first full pulse, and
    // whether the train starts from an inverted magnetisation.
    int trainEcho = 0;
    bool inverted = true;
};

struct Acquisition {
    std::array<AcquisitionSample, kPhaseCycles> samples;
};

// The eleven phase cycles of bssfp.h at one TR and flip angle: the
// acquisition that relaxogram-simulate's --tr and --flip stand for.
Acquisition phaseCycledBssfp(const Sequence &seq);

// A relative flip-angle scale beyond this is no scanner's (7 T heads reach
// about 0.3 to 1.6); a percentage given by mistake lands far above it.
constexpr double kLargestB1 = 3.0;

// The acquisition at a relative flip-angle scale b1 (1: nominal): every
// sample's flip angle times b1, the ir-bssfp train's a / 2 pulse with it. The
// ideal inversion of a train does not depend on it.
Acquisition scaledFlipAngles(const Acquisition &acquisition, double b1);

// Whether two ir-bssfp samples are echoes of one train: the same TR, flip
// angle and preparation.
bool sameTrain(const AcquisitionSample &a, const AcquisitionSample &b);

// The train an ir-bssfp sample is an echo of.
BssfpTrain trainOf(const AcquisitionSample &sample);
