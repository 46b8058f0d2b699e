// SPDX-License-Identifier: MPL-2.0
#include "mpi/rangeBroadcast.h"

#include "mpi/mpiBytes.h"

// Packs the root's ranges into one byte string, broadcasts it and unpacks it on the other ranks.
// Writing and reading must keep the same order, and each list's length goes ahead of its items
// because the receiver sizes its vector from it.
void broadcastRanges(PixelRanges &ranges, int root, MPI_Comm comm)
{
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    std::string bytes;
    if (rank == root) {
        ByteWriter out;
        out.u64(ranges.ranges.size());
        for (const EntryRange &r : ranges.ranges) {
            out.u64(r.first);
            out.u64(r.count);
        }
        out.u64(ranges.rangeOf.size());
        out.u32s(ranges.rangeOf.data(), ranges.rangeOf.size());
        bytes = out.bytes();
    }
    broadcastBytes(bytes, root, comm);
    // The root's ranges are already the ones sent, so it has nothing to unpack.
    if (rank == root)
        return;
    ByteReader in(bytes);
    ranges = PixelRanges();
    ranges.ranges.resize(std::size_t(in.u64()));
    for (EntryRange &r : ranges.ranges) {
        r.first = std::size_t(in.u64());
        r.count = std::size_t(in.u64());
    }
    ranges.rangeOf.resize(std::size_t(in.u64()));
    in.u32s(ranges.rangeOf.data(), ranges.rangeOf.size());
}
