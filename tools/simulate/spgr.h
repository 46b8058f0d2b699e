#pragma once

// Ideally spoiled gradient echo (FLASH, SPGR) in steady state. Pure function,
// no Qt; units as in bssfp.h (ms, Hz, degrees).
//
// Spoiling is ideal: the transverse magnetisation is gone before every pulse,
// so the longitudinal steady state is Ernst's (1 - E1) / (1 - E1 cos a). The
// echo at TE carries exp(-TE / T2); every isochromat of a voxel precesses
// 2 pi f TE by then, and the average over a Lorentzian of full width rozptyl
// (its characteristic function) damps the magnitude by exp(-pi rozptyl TE).
// The voxel's off-resonance only turns the phase, so the magnitude does not
// depend on it. (RF spoiling with a finite increment: rfSpoiling.h.)
double spgrSignal(double flipAngleDeg, double trMs, double teMs, double t1Ms, double t2Ms, double rozptylHz);

// What the echo at TE keeps of the magnetisation just after the pulse:
// exp(-TE / T2) exp(-pi rozptyl TE).
double spgrEchoDephasing(double teMs, double t2Ms, double rozptylHz);
