// SPDX-License-Identifier: MPL-2.0
#include "simulate/fft.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

const std::vector<std::complex<double>> &rootsOfUnity(std::size_t n)
{
    // One table per power of two; a table once made is only read, so a
    // caller takes the lock only the first time a size is asked for.
    using Table = std::vector<std::complex<double>>;
    static std::atomic<const Table *> tables[64];
    static std::mutex mutex;
    std::size_t size = 0;
    while ((std::size_t(1) << size) < n)
        ++size;
    if (const Table *table = tables[size].load(std::memory_order_acquire))
        return *table;
    const std::lock_guard<std::mutex> lock(mutex);
    if (const Table *table = tables[size].load(std::memory_order_relaxed))
        return *table;
    auto *roots = new Table(n / 2 + 1);  // kept for the life of the program
    for (std::size_t j = 0; j <= n / 2; ++j)
        (*roots)[j] = std::polar(1.0, -2.0 * kPi * double(j) / double(n));
    tables[size].store(roots, std::memory_order_release);
    return *roots;
}

void fft(std::vector<std::complex<double>> &a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    if (n < 2)
        return;
    // The twiddle of stage len at k is the root of index k n / len: its angle
    // -2 pi k / len differs from -2 pi (k n / len) / n only by powers of two,
    // so it is the same double as computed at each stage.
    const std::vector<std::complex<double>> &roots = rootsOfUnity(n);
    // On the parts of the numbers (a complex<double> is laid out as two
    // doubles): the same operations as std::complex's for finite numbers,
    // without its check for NaN or a trip through memory.
    double *v = reinterpret_cast<double *>(a.data());
    const double *w = reinterpret_cast<const double *>(roots.data());
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2, stride = n / len;
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const double wr = w[2 * k * stride], wi = w[2 * k * stride + 1];
                double *lo = v + 2 * (start + k), *hi = lo + 2 * half;
                const double tr = wr * hi[0] - wi * hi[1], ti = wr * hi[1] + wi * hi[0];
                hi[0] = lo[0] - tr;
                hi[1] = lo[1] - ti;
                lo[0] += tr;
                lo[1] += ti;
            }
        }
    }
}
