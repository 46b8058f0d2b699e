// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Moving bytes and numbers among the ranks of a communicator, in messages of
// at most 2^30 elements each, so that counts fit MPI's int.

// Every rank's bytes, in rank order, on `root`; an empty list elsewhere.
std::vector<std::string> gatherBytes(const std::string &bytes, int root, MPI_Comm comm);

// The `count` doubles at `numbers` on root, on every rank: the root's own
// stay where they are, the others' arrive in `received`. Returns where they
// are on this rank, with their count.
struct DoubleSpan {
    const double *data = nullptr;
    std::size_t count = 0;
};
DoubleSpan broadcastDoubles(const double *numbers, std::size_t count, std::vector<double> &received,
                            int root, MPI_Comm comm);

// root's bytes on every rank.
void broadcastBytes(std::string &bytes, int root, MPI_Comm comm);

// Bytes written and read in one order: whole numbers, doubles and strings.
class ByteWriter {
public:
    void u64(std::uint64_t v) { raw(&v, sizeof v); }
    void f64(double v) { raw(&v, sizeof v); }
    void doubles(const double *v, std::size_t n) { raw(v, n * sizeof(double)); }
    void u32s(const std::uint32_t *v, std::size_t n) { raw(v, n * sizeof(std::uint32_t)); }
    void text(const std::string &s)
    {
        u64(s.size());
        bytes_ += s;
    }
    const std::string &bytes() const { return bytes_; }

private:
    void raw(const void *p, std::size_t n)
    {
        if (n > 0)  // an empty vector's data may be null
            bytes_.append(static_cast<const char *>(p), n);
    }
    std::string bytes_;
};

class ByteReader {
public:
    explicit ByteReader(const std::string &bytes) : bytes_(bytes) {}
    std::uint64_t u64() { std::uint64_t v = 0; raw(&v, sizeof v); return v; }
    double f64() { double v = 0; raw(&v, sizeof v); return v; }
    void doubles(double *v, std::size_t n) { raw(v, n * sizeof(double)); }
    void u32s(std::uint32_t *v, std::size_t n) { raw(v, n * sizeof(std::uint32_t)); }
    std::string text();

private:
    void raw(void *p, std::size_t n);
    const std::string &bytes_;
    std::size_t at_ = 0;
};
