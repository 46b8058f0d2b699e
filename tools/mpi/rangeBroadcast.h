// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/pixelRanges.h"

#include <mpi.h>

// root's pixel ranges (the entries each pixel is matched against) on every
// rank. Collective.
void broadcastRanges(PixelRanges &ranges, int root, MPI_Comm comm);
