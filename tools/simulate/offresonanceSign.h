// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/acquisition.h"

// Whether the samples of an acquisition tell the sign of off-resonance: an
// inversion-recovery bSSFP train is the same seen in a mirror that turns f
// into -f, so its magnitudes are too, and a map from it can hold |f| only;
// spoiled samples do not see f at all. Found from probe tissues (two T1/T2
// pairs, without and with a frequency spread) simulated at +f and -f for a
// few f that no band period of a usual TR divides: the samples must agree
// within 1e-12 of the largest of them for the sign to count as untold.
enum class OffresonanceSign {
    Told,
    Untold,  // the samples at f and -f are the same
    Unseen,  // the samples do not change with f at all
};

OffresonanceSign offresonanceSign(const Acquisition &acquisition);
