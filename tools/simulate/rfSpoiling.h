#pragma once

#include <cstddef>

// The steady state of an RF-spoiled gradient echo by extended phase graphs
// (EPG), without diffusion. Pure function, no Qt; units as in bssfp.h (ms,
// degrees).
//
// Each TR: a hard pulse of flip a at the RF phase phi_n = Phi n (n + 1) / 2
// (Phi the increment), the echo, relaxation over TR and a spoiler gradient
// that winds the transverse magnetisation once more across the voxel: the
// dephasing states F+_k move to k + 1, F-_k to k - 1, Z_k stays. The RF phase
// turns every state from one TR to the next by a step that grows with n, so
// the states themselves never settle; but multiplied by e^{i Phi k n} (the
// same for F+_k, F-_k and Z_k) they obey one linear map, the same every TR:
//   F+_k <- E2 e^{i Phi (k - 1)} (T x_{k-1})_F+,  F-_k <- E2 e^{i Phi (k + 1)} (T x_{k+1})_F-,
//   Z_k  <- E1 e^{i Phi k} (T x_k)_Z + (1 - E1) [k = 0],
// x_k = (F+_k, F-_k, Z_k) before the pulse, T the pulse's 3 x 3 mixing. Its
// fixed point is the steady state, a block-tridiagonal system in k that is
// solved directly (by elimination from both ends towards k = 0), not by
// running TRs until it settles: no transient to wait for however long T1.
//
// States kept: k from -K to K with E2^K <= 1e-9, K = ceil(ln(1e-9) / ln E2)
// (about 21 T2 / TR). A state beyond K reaches F0 only through K more
// transverse TRs, each decaying by E2, so what is dropped is of order E2^(2K),
// below 1e-18. No state is kept that the echo could not see.
//
// The signal is |F+_0| just after the pulse, M0 = 1: off-resonance only adds
// the same precession to every isochromat in a TR, which the spoiler's
// uniform winding across the voxel absorbs, so the magnitude does not depend
// on it. The echo at TE then carries exp(-TE / T2) and the Lorentzian's
// exp(-pi rozptyl TE), as for ideal spoiling (spgr.h).

struct SpoiledSteadyState {
    double magnitude = 0.0;  // |F+_0| just after the pulse, M0 = 1
    std::size_t states = 0;  // K
};

SpoiledSteadyState rfSpoiledSteadyState(double flipAngleDeg, double trMs, double t1Ms, double t2Ms,
                                        double incrementDeg);
// The same with K given (the tests check that doubling it changes nothing).
SpoiledSteadyState rfSpoiledSteadyState(double flipAngleDeg, double trMs, double t1Ms, double t2Ms,
                                        double incrementDeg, std::size_t states);

// The states rfSpoiledSteadyState keeps for T2 and TR.
std::size_t spoilingStates(double trMs, double t2Ms);

// The sample of an RF-spoiled gradient echo at TE with the tissue's frequency spread.
double rfSpoiledSignal(double flipAngleDeg, double trMs, double teMs, double t1Ms, double t2Ms,
                       double rozptylHz, double incrementDeg);
