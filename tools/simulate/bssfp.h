// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/vocabulary.h"

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

// Phase-cycled balanced SSFP in steady state. Pure functions, no Qt.
//
// Units: times in ms, frequencies in Hz, flip angle in degrees. The RF pulse is
// a hard pulse about x; the k-th pulse of phase cycle n carries the RF phase
// k * 2 pi n / 11. Seen from the frame that follows the RF phase, cycle n adds
// a precession of -2 pi n / 11 per TR to the isochromat's own 2 pi f TR.
// The signal is the magnitude of the transverse magnetisation at TE = TR / 2.

constexpr std::size_t kPhaseCycles = 11;
using Curve = std::array<double, kPhaseCycles>;

struct Sequence {
    double trMs = 5.0;
    double flipAngleDeg = 15.0;
};

// The five parameters of a dictionary entry, in its order.
struct Tissue {
    double t1Ms = 1000.0;
    double t2Ms = 100.0;
    double rozptylHz = 0.0;       // full width at half maximum of the Lorentzian frequency spread
    double offresonanceHz = 0.0;  // centre of the spread
    double m0 = 1.0;

    // The parameters by MapId (vocabulary.h).
    double &operator[](MapId parameter);
    double operator[](MapId parameter) const;
};

// Tissue's members by MapId.
constexpr double Tissue::*kTissueParameters[kMapCount] = {&Tissue::t1Ms, &Tissue::t2Ms, &Tissue::rozptylHz,
                                                          &Tissue::offresonanceHz, &Tissue::m0};
inline double &Tissue::operator[](MapId parameter) { return this->*kTissueParameters[parameter]; }
inline double Tissue::operator[](MapId parameter) const { return this->*kTissueParameters[parameter]; }

// Phase increment of cycle n in radians: 2 pi n / 11.
double phaseIncrement(std::size_t cycle);

// Steady-state magnetisation (Mx, My, Mz) just after the pulse, M0 = 1, for an
// isochromat whose total precession per TR in the RF frame is theta (radians).
// Solves M = Rx(alpha) (E Rz(theta) M + (1 - E1) z) as a 3 x 3 linear system.
std::array<double, 3> steadyStateAfterPulse(const Sequence &seq, double t1Ms, double t2Ms, double theta);

// Transverse magnetisation Mx + i My at TE, M0 = 1, for precession theta per TR.
// Its phase is that of the RF frame, shifted by -theta / 2 of the cycle: a
// phase common to all isochromats of one voxel and one cycle, so it drops out
// of the magnitude of any voxel average.
std::complex<double> echoSignal(const Sequence &seq, double t1Ms, double t2Ms, double theta);

// The echo of a single isochromat at offresonanceHz with the RF phase raised
// by phaseIncrementRad from one pulse to the next, M0 = 1.
std::complex<double> isochromatEcho(const Sequence &seq, double t1Ms, double t2Ms, double offresonanceHz,
                                    double phaseIncrementRad);

// The eleven samples of a single isochromat at the tissue's off-resonance;
// rozptyl is not looked at.
Curve isochromatCurve(const Sequence &seq, const Tissue &tissue);

// The echo signal of one T1/T2 pair as a Fourier series in u = theta / 2, the
// precession over half a TR. The average over a Lorentzian frequency spread
// damps the k-th Fourier term by rho^|k| with rho = exp(-pi * HWHM * TR), so
// one series serves every rozptyl and off-resonance of the pair.
class EchoSeries {
public:
    EchoSeries(const Sequence &seq, double t1Ms, double t2Ms);

    // Complex echo averaged over a Lorentzian spread of the given FWHM around
    // offresonanceHz, in cycle n, M0 = 1.
    std::complex<double> averagedEcho(double offresonanceHz, double rozptylHz, std::size_t cycle) const;

    // The same for any phase increment (radians per pulse).
    std::complex<double> averagedEchoAtIncrement(double offresonanceHz, double rozptylHz,
                                                 double phaseIncrementRad) const;

    // Number of isochromats sampled over the 2/TR period to reach the series' accuracy.
    std::size_t isochromats() const { return coefficients_.size(); }

private:
    Sequence seq_;
    // Coefficients for k = 0, 1, ..., K/2 - 1, then -K/2, ..., -1 (FFT order).
    std::vector<std::complex<double>> coefficients_;
};

// The eleven samples of a tissue: the magnitude of the echo averaged over its
// frequency spread, times M0. A rozptyl of 0 is a single isochromat.
Curve bssfpCurve(const Sequence &seq, const Tissue &tissue);

// The same, reusing the series of the tissue's T1/T2 pair.
Curve bssfpCurve(const EchoSeries &series, const Sequence &seq, const Tissue &tissue);
