// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

// The transient of a balanced SSFP train after a preparation: hard pulses
// propagated one by one from the starting magnetisation. Pure functions, no
// Qt; units as in bssfp.h (ms, Hz, degrees).
//
// The train: the magnetisation starts along +z, or along -z after an ideal
// (adiabatic) inversion; a pulse of a / 2 about x follows at once, then TR / 2
// later the first pulse of a, then one every TR, their RF phase alternating
// (about -x, +x, -x, ...). Echo k is the transverse magnetisation Mx + i My
// TR / 2 after pulse k (k = 0, 1, ...), M0 = 1. Between pulses the
// magnetisation relaxes and precesses 2 pi f t about z (x towards y).

struct BssfpTrain {
    double trMs = 5.0;
    double flipAngleDeg = 70.0;
    bool inverted = true;
};

// The echoes listed (increasing) of the isochromats whose precession over
// half a TR is u[j] radians: result[e][j] is echo echoes[e] of isochromat j.
std::vector<std::vector<std::complex<double>>> propagateTrain(const BssfpTrain &train, double t1Ms, double t2Ms,
                                                              const std::vector<double> &u,
                                                              const std::vector<int> &echoes);

// Every echo of one T1/T2 pair as a Fourier series in u, the precession over
// half a TR. Echo k has passed 2 k + 2 half TRs since the preparation, so it
// is a trigonometric polynomial of that degree in u: sampled at enough
// isochromats over one period, its series is exact. A Lorentzian spread then
// damps the m-th term by rho^|m|, rho = exp(-pi * HWHM * TR), as in EchoSeries.
//
// The isochromats come from trainEchoesFromPowers, and only those of one half
// of the period: the train is the same seen in a mirror through the yz
// plane, which turns u into -u and Mx + i My into its negated conjugate.
// Each echo is sampled at as few of them as its own degree needs.
//
// One echo's series from K isochromats (as many as its degree needs) is
// i b_m for m = -K/2 + 1 .. K/2 - 1: the samples are their own mirror.
struct TrainEchoTerms {
    double centre = 0.0;              // b_0
    std::vector<double> sums;         // b_m + b_-m for m = 1 .. K/2 - 1 (index 0 unused)
    std::vector<double> differences;  // b_m - b_-m
};

class TrainSeries {
public:
    TrainSeries(const BssfpTrain &train, double t1Ms, double t2Ms, const std::vector<int> &echoes);

    // Every echo averaged over a Lorentzian spread of the given FWHM around
    // offresonanceHz, M0 = 1, to out[0 .. echoes - 1]. A rozptyl of 0 is the
    // single isochromat at offresonanceHz.
    void averagedEchoes(double offresonanceHz, double rozptylHz, std::complex<double> *out) const;

    // Isochromats over one period that the series of the last echo rests on.
    std::size_t isochromats() const { return isochromats_; }

private:
    BssfpTrain train_;
    double t1Ms_, t2Ms_;
    std::vector<int> echoes_;
    std::size_t isochromats_ = 0;
    std::vector<TrainEchoTerms> series_;
};

// The same series with what a fit needs beside each echo: its derivatives
// by T1 and T2 (the series of the echoes' derivatives, from
// trainEchoesWithDerivatives), and by rozptyl and off-resonance (the same
// sums with each term's order as a factor). Exact as the series is: no
// difference quotient anywhere.
class DifferentiableTrainSeries {
public:
    DifferentiableTrainSeries(const BssfpTrain &train, double t1Ms, double t2Ms, const std::vector<int> &echoes);

    // Every echo averaged as TrainSeries::averagedEchoes does to out[e],
    // and its derivatives by T1, T2 (per ms), rozptyl and off-resonance (per
    // Hz) to derivatives[e]. A rozptyl of 0 is summed as any other (rho = 1),
    // its derivative the one towards a spread.
    void averagedEchoes(double offresonanceHz, double rozptylHz, std::complex<double> *out,
                        std::array<std::complex<double>, 4> *derivatives) const;

private:
    BssfpTrain train_;
    std::vector<int> echoes_;
    // Each echo's series, and those of its derivatives by T1 and T2.
    std::vector<std::array<TrainEchoTerms, 3>> series_;
};
