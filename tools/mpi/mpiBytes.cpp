// SPDX-License-Identifier: MPL-2.0
#include "mpi/mpiBytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The limit counts elements, not bytes: a full piece of doubles is 8 GiB, yet its count still fits
// an int. Sender and receiver must cut by the same limit, or their messages would not pair up.
constexpr std::size_t kMessageLimit = std::size_t(1) << 30;

// Broadcasts n elements of type from root, a message of at most kMessageLimit at a time.
void broadcastInPieces(void *data, std::size_t n, std::size_t elementSize, MPI_Datatype type,
                       int root, MPI_Comm comm)
{
    char *p = static_cast<char *>(data);
    for (std::size_t done = 0; done < n;) {
        // For n = 2.5 x 2^30 this gives pieces of 2^30, 2^30 and 2^29. All ranks must come with
        // the same n, since each broadcast is collective; n = 0 makes no call.
        const std::size_t piece = std::min(kMessageLimit, n - done);
        MPI_Bcast(p + done * elementSize, int(piece), type, root, comm);
        done += piece;
    }
}

}  // namespace

std::vector<std::string> gatherBytes(const std::string &bytes, int root, MPI_Comm comm)
{
    int rank = 0, ranks = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &ranks);
    const std::uint64_t size = bytes.size();
    std::vector<std::uint64_t> sizes(rank == root ? std::size_t(ranks) : 0);
    // The sizes go first so that root can allocate each string and work out how many pieces will
    // follow. An empty string sends none, and root then waits for none.
    MPI_Gather(&size, 1, MPI_UINT64_T, sizes.data(), 1, MPI_UINT64_T, root, comm);
    // Rank by rank, in messages of at most kMessageLimit bytes.
    constexpr int kTag = 17;
    std::vector<std::string> each;
    if (rank != root) {
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t piece = std::min(kMessageLimit, bytes.size() - done);
            MPI_Send(bytes.data() + done, int(piece), MPI_BYTE, root, kTag, comm);
            done += piece;
        }
        return each;
    }
    each.resize(std::size_t(ranks));
    for (int r = 0; r < ranks; ++r) {
        std::string &part = each[std::size_t(r)];
        if (r == root) {
            part = bytes;
            continue;
        }
        part.resize(std::size_t(sizes[std::size_t(r)]));
        for (std::size_t done = 0; done < part.size();) {
            const std::size_t piece = std::min(kMessageLimit, part.size() - done);
            // MPI keeps messages from one sender with one tag in order, so the pieces land in
            // sequence.
            MPI_Recv(part.data() + done, int(piece), MPI_BYTE, r, kTag, comm, MPI_STATUS_IGNORE);
            done += piece;
        }
    }
    return each;
}

DoubleSpan broadcastDoubles(const double *numbers, std::size_t count, std::vector<double> &received,
                            int root, MPI_Comm comm)
{
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    std::uint64_t n = count;
    // Off root, the count passed in is overwritten here and numbers is never read.
    MPI_Bcast(&n, 1, MPI_UINT64_T, root, comm);
    if (rank == root) {
        // MPI only reads the root's buffer of a broadcast.
        broadcastInPieces(const_cast<double *>(numbers), count, sizeof(double), MPI_DOUBLE, root, comm);
        return {numbers, count};
    }
    received.resize(std::size_t(n));
    broadcastInPieces(received.data(), received.size(), sizeof(double), MPI_DOUBLE, root, comm);
    // The span points into received, so it holds only until the caller resizes or destroys that
    // vector.
    return {received.data(), received.size()};
}

void broadcastBytes(std::string &bytes, int root, MPI_Comm comm)
{
    std::uint64_t n = bytes.size();
    MPI_Bcast(&n, 1, MPI_UINT64_T, root, comm);
    bytes.resize(std::size_t(n));
    broadcastInPieces(bytes.data(), bytes.size(), 1, MPI_BYTE, root, comm);
}

std::string ByteReader::text()
{
    const std::size_t n = std::size_t(u64());
    // u64() has already moved at_ past the 8-byte length. Comparing with what remains avoids the
    // wrap that at_ + n could have for a huge n.
    if (n > bytes_.size() - at_)
        throw std::runtime_error("a message between ranks ended early");
    std::string s = bytes_.substr(at_, n);
    at_ += n;
    return s;
}

void ByteReader::raw(void *p, std::size_t n)
{
    if (n == 0)  // an empty vector's data may be null
        return;
    if (n > bytes_.size() - at_)
        throw std::runtime_error("a message between ranks ended early");
    // Values travel in memory layout, so the ranks must agree on byte order.
    std::memcpy(p, bytes_.data() + at_, n);
    at_ += n;
}
