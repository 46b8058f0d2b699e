// SPDX-License-Identifier: MPL-2.0
#include "simulate/phantom.h"

#include "base/fileDescriptor.h"
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "simulate/pairSignals.h"
#include "simulate/recordText.h"
#include "toolkit/outputFiles.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <unistd.h>

namespace {

constexpr int kCellsPerSide = 4;
constexpr double kTubeRadius = 0.36;  // of a cell
constexpr double kPi = 3.14159265358979323846;

// Pixel centre in [-1, 1], x along the columns and y along the rows.
double centred(int index, int size) { return (2.0 * index + 1.0) / size - 1.0; }

// A map in the matcher's layout: one line per row, every value followed by a blank.
std::string mapText(const Phantom &phantom, const std::function<double(std::size_t)> &value)
{
    std::string text;
    for (int r = 0; r < phantom.size; ++r) {
        for (int c = 0; c < phantom.size; ++c) {
            appendRoundTrip(text, value(std::size_t(r) * phantom.size + c));
            text += ' ';
        }
        text += '\n';
    }
    return text;
}

// An earlier phantom's B1 map and its truth, removed before any pixel of
// this one is written: they would describe pixels that are no longer there.
bool removeB1Files(int directory, int truth, const std::string &path, std::string &error)
{
    const std::string name = kB1Input.fileName;
    for (int folder : {directory, truth})
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            error = "cannot remove the B1 map of an earlier phantom, " + path
                    + (folder == truth ? "/" + std::string(kTruthFolder) : std::string()) + "/" + name + ": "
                    + std::strerror(errno);
            return false;
        }
    return true;
}

// The phantom's B1 map, one value a line (B1map.txt), and its truth in the
// layout of the maps.
bool writeB1Files(const Phantom &phantom, int directory, int truth, const std::string &path,
                  std::string &error)
{
    const std::string name = kB1Input.fileName;
    return replaceFileWhole(directory, name, path + "/" + name, b1MapText(phantom.b1), error)
           && replaceFileWhole(truth, name, path + "/" + kTruthFolder + "/" + name,
                               mapText(phantom, [&](std::size_t k) { return phantom.b1[k]; }), error);
}

}  // namespace

Relaxation fillerRelaxation() { return {1630.0, 127.0}; }

const std::vector<Relaxation> &tubeRelaxations()
{
    static const std::vector<Relaxation> tubes = {
        {2430.0, 1420.0}, {2180.0, 612.0}, {1930.0, 395.0}, {1710.0, 263.0},
        {1470.0, 181.0},  {1230.0, 126.0}, {1010.0, 89.3},  {815.0, 62.7},
        {638.0, 44.1},    {487.0, 31.4},   {352.0, 21.6},   {243.0, 14.7},
        {161.0, 9.6},     {96.3, 7.1},     {48.7, 5.9},     {21.8, 5.3},
    };
    return tubes;
}

int tubeLabel(int size, int row, int column)
{
    const double cell = double(size) / kCellsPerSide;
    // The half moves from the pixel's corner to its centre; the limit keeps the cell index at 3 or
    // below.
    const int cellRow = std::min(kCellsPerSide - 1, int((row + 0.5) / cell));
    const int cellColumn = std::min(kCellsPerSide - 1, int((column + 0.5) / cell));
    const double dy = (row + 0.5) - (cellRow + 0.5) * cell;
    const double dx = (column + 0.5) - (cellColumn + 0.5) * cell;
    if (std::hypot(dx, dy) > kTubeRadius * cell)
        return 0;
    const int tube = cellRow * kCellsPerSide + cellColumn;
    // Cells number row by row, and a cell without an entry in the table counts as filler.
    return tube < int(tubeRelaxations().size()) ? tube + 1 : 0;
}

Tissue phantomTissue(int size, int row, int column)
{
    const int label = tubeLabel(size, row, column);
    // Labels start at 1 for tubes, so the table index is one less.
    const Relaxation relaxation = label == 0 ? fillerRelaxation() : tubeRelaxations()[label - 1];
    // At size 64 the columns run from -0.984375 to 0.984375, symmetric about the image centre.
    const double x = centred(column, size);
    const double y = centred(row, size);
    Tissue t;
    t.t1Ms = relaxation.t1Ms;
    t.t2Ms = relaxation.t2Ms;
    // A shim-like field: a gradient and a saddle, within about +-27 Hz.
    t.offresonanceHz = 18.0 * x + 6.0 * y + 8.0 * (x * x - y * y);
    // Broader spread to one side, as near an interface: about 0.3 to 7.7 Hz.
    t.rozptylHz = 4.0 + 2.5 * x - 1.2 * y;
    // A receive-coil-like shading: about 0.85 to 1.0.
    t.m0 = 0.97 + 0.05 * x - 0.05 * y * y + 0.02 * std::cos(kPi * x);
    return t;
}

double phantomB1(const B1Field &field, int size, int row, int column)
{
    const double x = centred(column, size);
    const double y = centred(row, size);
    return field.low + (field.high - field.low) * (0.7 + 0.3 * x - 0.4 * y * y);
}

double shadingAt(int size, int row, int column, double low, double high)
{
    // 0 in the first pixel, 1 in the last, along x + y.
    const double along = size > 1 ? double(row + column) / double(2 * (size - 1)) : 0.0;
    return low * std::pow(high / low, along);
}

// Each pair of uniforms yields two independent normals: the cosine one is returned at once and the
// sine one is kept for the next call. The sequence therefore depends on the number of calls made
// before.
double GaussianSource::next()
{
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    // Two uniforms in (0, 1] from 53 random bits each.
    const double u1 = (double(bits_() >> 11) + 1.0) * 0x1.0p-53;
    // This one may be 0, which is fine for an angle; u1 has 1 added because its logarithm must
    // stay finite.
    const double u2 = double(bits_() >> 11) * 0x1.0p-53;
    const double radius = std::sqrt(-2.0 * std::log(u1));
    spare_ = radius * std::sin(2.0 * kPi * u2);
    haveSpare_ = true;
    return radius * std::cos(2.0 * kPi * u2);
}

Phantom makePhantom(const Sequence &seq, const PhantomOptions &options, unsigned threads)
{
    return makePhantom(phaseCycledBssfp(seq), options, threads);
}

Phantom makePhantom(const Acquisition &acquisition, const PhantomOptions &options, unsigned threads)
{
    Phantom p;
    p.size = options.size;
    const std::size_t pixels = std::size_t(p.size) * p.size;
    p.labels.resize(pixels);
    p.tissues.resize(pixels);
    p.clean.resize(pixels);
    for (int r = 0; r < p.size; ++r)
        for (int c = 0; c < p.size; ++c) {
            p.labels[std::size_t(r) * p.size + c] = tubeLabel(p.size, r, c);
            p.tissues[std::size_t(r) * p.size + c] = phantomTissue(p.size, r, c);
        }

    WorkerPool pool(threads);
    if (options.b1) {
        // Every pixel has flip angles of its own, so its signals are its own too.
        p.b1.resize(pixels);
        pool.forEachPart(std::size_t(p.size), [&](std::size_t r) {
            for (int c = 0; c < p.size; ++c) {
                const std::size_t k = r * p.size + c;
                const Tissue &t = p.tissues[k];
                p.b1[k] = phantomB1(*options.b1, p.size, int(r), c);
                p.clean[k] = PairSignals(scaledFlipAngles(acquisition, p.b1[k]), t.t1Ms, t.t2Ms).curve(t);
            }
        });
    } else {
        // The signals of each T1/T2 pair are prepared once; the rows are simulated in parallel.
        std::map<std::pair<double, double>, PairSignals> seriesByPair;
        for (const Tissue &t : p.tissues)
            if (seriesByPair.find({t.t1Ms, t.t2Ms}) == seriesByPair.end())
                seriesByPair.emplace(std::make_pair(t.t1Ms, t.t2Ms),
                                     PairSignals(acquisition, t.t1Ms, t.t2Ms));
        pool.forEachPart(std::size_t(p.size), [&](std::size_t r) {
            for (int c = 0; c < p.size; ++c) {
                const std::size_t k = r * p.size + c;
                const Tissue &t = p.tissues[k];
                p.clean[k] = seriesByPair.at({t.t1Ms, t.t2Ms}).curve(t);
            }
        });
    }

    double mean = 0.0;
    for (const Curve &curve : p.clean)
        for (double v : curve)
            mean += v;
    mean /= double(pixels * kPhaseCycles);
    p.noiseSigma = options.snr > 0.0 ? mean / options.snr : 0.0;

    // Magnitude images: complex Gaussian noise on the signal, then the modulus.
    GaussianSource noise(options.seed);
    p.noisy.resize(pixels);
    for (std::size_t k = 0; k < pixels; ++k)
        for (std::size_t i = 0; i < kPhaseCycles; ++i) {
            const double re = p.clean[k][i] + p.noiseSigma * noise.next();
            const double im = p.noiseSigma * noise.next();
            p.noisy[k][i] = std::hypot(re, im);
        }
    if (options.shadingLow != 1.0 || options.shadingHigh != 1.0)
        for (int r = 0; r < p.size; ++r)
            for (int c = 0; c < p.size; ++c) {
                const std::size_t k = std::size_t(r) * p.size + c;
                const double s = shadingAt(p.size, r, c, options.shadingLow, options.shadingHigh);
                p.tissues[k].m0 *= s;
                for (std::size_t i = 0; i < kPhaseCycles; ++i) {
                    p.clean[k][i] *= s;
                    p.noisy[k][i] *= s;
                }
            }
    return p;
}

bool writePhantom(const Phantom &phantom, const std::string &directory, std::string &error)
{
    std::string pixels;
    pixels.reserve(phantom.noisy.size() * 280);
    for (int r = 0; r < phantom.size; ++r)
        for (int c = 0; c < phantom.size; ++c)
            appendPixelLine(pixels, phantom.noisy[std::size_t(r) * phantom.size + c], r, c);
    // Every file is replaced whole (outputFiles.h): links planted in the
    // directory are replaced, never written through.
    const FileDescriptor dir(openOutputDirectory(directory, false, error));
    if (dir.get() < 0)
        return false;
    const std::string truthPath = directory + "/" + kTruthFolder;
    const FileDescriptor truth(openOutputSubdirectory(dir.get(), kTruthFolder, truthPath, error));
    if (truth.get() < 0 || !removeB1Files(dir.get(), truth.get(), directory, error)
        || !replaceFileWhole(dir.get(), kPixelInput.fileName, directory + "/" + kPixelInput.fileName, pixels,
                             error))
        return false;
    const auto write = [&](const std::string &name, const std::function<double(std::size_t)> &value) {
        return replaceFileWhole(truth.get(), name, truthPath + "/" + name, mapText(phantom, value), error);
    };
    for (MapId p : kMapIds)
        if (!write(kMaps[p].fileName, [&](std::size_t k) { return phantom.tissues[k][p]; }))
            return false;
    if (!write(kTubeLabelsFile, [&](std::size_t k) { return double(phantom.labels[k]); }))
        return false;
    return phantom.b1.empty() || writeB1Files(phantom, dir.get(), truth.get(), directory, error);
}
