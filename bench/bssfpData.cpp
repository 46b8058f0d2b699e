#include "bssfpData.h"

#include <cmath>
#include <complex>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTR = 0.005;                  // s
constexpr double kFlip = 35.0 * kPi / 180.0;  // rad
constexpr int kCycles = 11;                    // phase-cycle increments 2*pi*j/11
constexpr int kSpreadPoints = 5;               // off-resonance points averaged over rozptyl

std::vector<double> logSpaced(double from, double to, std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = n == 1 ? from : from * std::exp(std::log(to / from) * double(i) / double(n - 1));
    return v;
}

std::vector<double> linSpaced(double from, double to, std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = n == 1 ? from : from + (to - from) * double(i) / double(n - 1);
    return v;
}

// Transverse steady state of balanced SSFP at echo time TR/2 for a precession
// angle theta per TR (off-resonance plus the phase-cycle increment).
std::complex<double> steadyState(double t1, double t2, double theta)
{
    const double e1 = std::exp(-kTR / t1);
    const double e2 = std::exp(-kTR / t2);
    const double c = e2 * (e1 - 1.0) * (1.0 + std::cos(kFlip));
    const double d = (1.0 - e1 * std::cos(kFlip)) - (e1 - std::cos(kFlip)) * e2 * e2;
    const std::complex<double> numerator =
        std::sin(kFlip) * (1.0 - e1) * (1.0 - e2 * std::polar(1.0, -theta));
    return numerator / (c * std::cos(theta) + d) * std::polar(std::sqrt(e2), theta / 2.0);
}

// The eleven samples for T1, T2 (ms), rozptyl and off-resonance (Hz), M0.
void samples(double t1, double t2, double rozptyl, double offresonance, double m0, double *out)
{
    for (int j = 0; j < kCycles; ++j) {
        std::complex<double> sum = 0.0;
        for (int s = 0; s < kSpreadPoints; ++s) {
            const double f = offresonance + rozptyl * (double(s) / (kSpreadPoints - 1) - 0.5);
            const double theta = 2.0 * kPi * f * kTR + 2.0 * kPi * j / kCycles;
            sum += steadyState(t1 / 1000.0, t2 / 1000.0, theta);
        }
        out[j] = m0 * std::abs(sum) / kSpreadPoints;
    }
}

}  // namespace

std::vector<double> makeDictionary(const DictionaryGrid &grid)
{
    const std::vector<double> t1s = logSpaced(200.0, 4000.0, grid.t1Steps);
    const std::vector<double> t2s = logSpaced(10.0, 2000.0, grid.t2Steps);
    const std::vector<double> spreads = linSpaced(0.0, 30.0, grid.rozptylSteps);
    const double band = 0.5 / kTR;  // one period of the off-resonance response
    const std::vector<double> offsets =
        linSpaced(-band, band - 2.0 * band / double(grid.offresonanceSteps), grid.offresonanceSteps);
    const std::vector<double> m0s = linSpaced(0.7, 1.3, grid.m0Steps);

    std::vector<double> dictionary;
    double entry[16];
    for (double t1 : t1s)
        for (double t2 : t2s) {
            if (!(t2 < t1))
                continue;
            for (double spread : spreads)
                for (double offset : offsets)
                    for (double m0 : m0s) {
                        samples(t1, t2, spread, offset, m0, entry);
                        entry[11] = t1;
                        entry[12] = t2;
                        entry[13] = spread;
                        entry[14] = offset;
                        entry[15] = m0;
                        dictionary.insert(dictionary.end(), entry, entry + 16);
                    }
        }
    return dictionary;
}

std::vector<double> makePhantom(std::size_t side, double noise, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    std::vector<double> records;
    records.reserve(side * side * 13);
    double record[13];
    for (std::size_t r = 0; r < side; ++r)
        for (std::size_t c = 0; c < side; ++c) {
            // Smooth tissue fields over the image, off the dictionary's grid.
            const double x = double(c) / double(side);
            const double y = double(r) / double(side);
            const double t1 = 400.0 + 2400.0 * (0.5 + 0.5 * std::sin(5.0 * x + 2.0 * y));
            const double t2 = t1 * (0.08 + 0.25 * (0.5 + 0.5 * std::cos(4.0 * y - 3.0 * x)));
            const double spread = 25.0 * x * y;
            const double offset = 80.0 * std::sin(3.0 * (x - y));
            const double m0 = 0.8 + 0.4 * y;
            samples(t1, t2, spread, offset, m0, record);
            for (int i = 0; i < 11; ++i)
                record[i] += gauss(random);
            record[11] = double(r);
            record[12] = double(c);
            records.insert(records.end(), record, record + 13);
        }
    return records;
}
