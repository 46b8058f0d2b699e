// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/bssfpTrain.h"

#include <complex>
#include <cstddef>
#include <vector>

// The echoes of a bSSFP train without stepping through its pulses.
//
// Seen in a frame that turns by 180 degrees about z at every pulse, the
// pulses of alternating phase are all the same pulse, so the time from one
// echo to the next is one affine map G of the magnetisation (relaxation,
// precession, pulse, relaxation, precession), the same for the whole train:
// echo k is the transverse part of G^(k + 1) applied to the magnetisation
// just after the a / 2 pulse, negated for even k. The powers of G that the
// steps between the echoes need come from squaring, so an isochromat costs
// a few dozen 3 x 3 products however long the train; the result equals
// propagateTrain's within rounding.

// Echo echoes[e] of the isochromat whose precession over half a TR has the
// cosine cosU[j] and the sine sinU[j], for j < count, goes to
// out[e * count + j]. The echoes must be increasing.
void trainEchoesFromPowers(const BssfpTrain &train, double t1Ms, double t2Ms, const double *cosU, const double *sinU,
                           std::size_t count, const std::vector<int> &echoes, std::complex<double> *out);

// The same echoes to out, and their derivatives by T1 and by T2 (per ms) to
// byT1 and byT2 in the same layout: G and its powers carry their
// derivatives along (forward mode, d(P Q) = dP Q + P dQ), about five times
// the work of the echoes alone. The echoes are those of
// trainEchoesFromPowers within rounding.
void trainEchoesWithDerivatives(const BssfpTrain &train, double t1Ms, double t2Ms, const double *cosU,
                                const double *sinU, std::size_t count, const std::vector<int> &echoes,
                                std::complex<double> *out, std::complex<double> *byT1,
                                std::complex<double> *byT2);
