// SPDX-License-Identifier: MPL-2.0
#include "mpi/winnerReduction.h"

#include <algorithm>
#include <cstddef>

namespace {

// MPI counts are int, so a long vector goes in pieces: 100,000,000 winners take two calls, of
// 67,108,864 and 32,891,136.
constexpr std::size_t kPiece = std::size_t(1) << 26;  // winners per message

void keepBetter(void *in, void *inout, int *length, MPI_Datatype *)
{
    const Winner *a = static_cast<const Winner *>(in);
    Winner *b = static_cast<Winner *>(inout);
    // Sums of 2.0 at entries 5 and 9 leave entry 9, whichever side holds it.
    for (int i = 0; i < *length; ++i)
        if (beats(a[i], b[i]))
            b[i] = a[i];
}

}  // namespace

MPI_Datatype winnerType()
{
    static MPI_Datatype type = [] {
        MPI_Datatype t;
        const int lengths[3] = {1, 1, 1};
        const MPI_Aint at[3] = {offsetof(Winner, sum), offsetof(Winner, entry),
                                offsetof(Winner, found)};
        const MPI_Datatype types[3] = {MPI_DOUBLE, MPI_UINT64_T, MPI_UINT64_T};
        MPI_Datatype plain;
        MPI_Type_create_struct(3, lengths, at, types, &plain);
        // The extent is set to sizeof(Winner) so that MPI steps through the array as C++ does,
        // padding included.
        MPI_Type_create_resized(plain, 0, sizeof(Winner), &t);
        MPI_Type_free(&plain);
        MPI_Type_commit(&t);
        return t;
    }();
    return type;
}

void reduceWinners(std::vector<Winner> &winners, MPI_Comm comm)
{
    // The order of entries is total, so the operation is commutative and
    // the result does not depend on how MPI groups the ranks.
    MPI_Op op;
    MPI_Op_create(&keepBetter, 1, &op);
    for (std::size_t done = 0; done < winners.size();) {
        const std::size_t piece = std::min(kPiece, winners.size() - done);
        MPI_Allreduce(MPI_IN_PLACE, winners.data() + done, int(piece), winnerType(), op, comm);
        done += piece;
    }
    MPI_Op_free(&op);
}
