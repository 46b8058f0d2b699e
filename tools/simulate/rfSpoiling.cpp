// SPDX-License-Identifier: MPL-2.0
#include "simulate/rfSpoiling.h"

#include "simulate/spgr.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

constexpr double kPi = 3.14159265358979323846;
// What is kept of the states: E2^K at most this (what is dropped is its square).
constexpr double kKeptDecay = 1e-9;
// Guards the time of one solve (0.1 us a state) for T2 far above TR.
constexpr std::size_t kMostStates = std::size_t(1) << 22;

}  // namespace

std::size_t spoilingStates(double trMs, double t2Ms)
{
    const double k = std::ceil(std::log(kKeptDecay) / (-trMs / t2Ms));
    return k >= double(kMostStates) ? kMostStates : std::max<std::size_t>(1, std::size_t(k));
}

SpoiledSteadyState rfSpoiledSteadyState(double flipAngleDeg, double trMs, double t1Ms, double t2Ms,
                                        double incrementDeg)
{
    return rfSpoiledSteadyState(flipAngleDeg, trMs, t1Ms, t2Ms, incrementDeg, spoilingStates(trMs, t2Ms));
}

SpoiledSteadyState rfSpoiledSteadyState(double flipAngleDeg, double trMs, double t1Ms, double t2Ms,
                                        double incrementDeg, std::size_t states)
{
    const double alpha = flipAngleDeg * kPi / 180.0;
    const double phi = incrementDeg * kPi / 180.0;
    const double e1 = std::exp(-trMs / t1Ms), e2 = std::exp(-trMs / t2Ms);
    SpoiledSteadyState result;
    result.magnitude = rfSpoiledMagnitude<double, std::complex<double>>(alpha, phi, e1, e2, states);
    result.states = states;
    return result;
}

double rfSpoiledSignal(double flipAngleDeg, double trMs, double teMs, double t1Ms, double t2Ms,
                       double rozptylHz, double incrementDeg)
{
    return rfSpoiledSteadyState(flipAngleDeg, trMs, t1Ms, t2Ms, incrementDeg).magnitude
           * spgrEchoDephasing(teMs, t2Ms, rozptylHz);
}
