#include "simulate/trainPowers.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Isochromats side by side, one per lane, so that every step below is a plain
// loop over the lanes that the compiler turns into vector instructions.
constexpr std::size_t kLanes = 16;
// Enough squarings for any step between two echoes that an int can hold.
constexpr int kMostSquarings = 31;

using Lanes = double[kLanes];

// An affine map x -> a x + b of each lane's magnetisation; a row by row.
struct AffineMaps {
    Lanes a[9];
    Lanes b[3];
};

// r = p after q, a lane at a time with all twelve numbers of each map at hand.
inline void compose(const AffineMaps &p, const AffineMaps &q, AffineMaps &r)
{
    for (std::size_t l = 0; l < kLanes; ++l) {
        double qa[9], qb[3];
        for (int i = 0; i < 9; ++i)
            qa[i] = q.a[i][l];
        for (int i = 0; i < 3; ++i)
            qb[i] = q.b[i][l];
        for (int i = 0; i < 3; ++i) {
            const double p0 = p.a[3 * i][l], p1 = p.a[3 * i + 1][l], p2 = p.a[3 * i + 2][l];
            for (int j = 0; j < 3; ++j)
                r.a[3 * i + j][l] = p0 * qa[j] + p1 * qa[3 + j] + p2 * qa[6 + j];
            r.b[i][l] = p0 * qb[0] + p1 * qb[1] + p2 * qb[2] + p.b[i][l];
        }
    }
}

inline void apply(const AffineMaps &p, Lanes m[3])
{
    for (std::size_t l = 0; l < kLanes; ++l) {
        const double x = m[0][l], y = m[1][l], z = m[2][l];
        m[0][l] = p.a[0][l] * x + p.a[1][l] * y + p.a[2][l] * z + p.b[0][l];
        m[1][l] = p.a[3][l] * x + p.a[4][l] * y + p.a[5][l] * z + p.b[1][l];
        m[2][l] = p.a[6][l] * x + p.a[7][l] * y + p.a[8][l] * z + p.b[2][l];
    }
}

struct TrainConstants {
    double e1, e2;          // relaxation over half a TR
    double cosA, sinA;      // the pulse
    double startY, startZ;  // just after the a / 2 pulse
};

// G for each lane: S (the 180 degree turn about z), then half a TR (E Rz(u)
// and the recovery r along z), the pulse Rx(a) and half a TR again. With
// S Rz(u) = -Rz(u) and Rx(a) r = (0, sin a, cos a) (1 - E1):
//   a = E Rz(u) Rx(a) (-E Rz(u)),  b = E Rz(u) Rx(a) r + r.
inline void repetitionMap(const TrainConstants &k, const double *cosU, const double *sinU, AffineMaps &g)
{
    const double e1 = k.e1, e2 = k.e2, ca = k.cosA, sa = k.sinA, recovery = 1.0 - k.e1;
    for (std::size_t l = 0; l < kLanes; ++l) {
        const double c = cosU[l], s = sinU[l];
        // -E Rz(u), then the pulse: its rows x, y, z.
        const double b00 = -e2 * c, b01 = e2 * s, b10 = -e2 * s, b11 = -e2 * c;
        const double p10 = ca * b10, p11 = ca * b11, p12 = sa * e1;
        const double p20 = -sa * b10, p21 = -sa * b11, p22 = ca * e1;
        g.a[0][l] = e2 * (c * b00 - s * p10);
        g.a[1][l] = e2 * (c * b01 - s * p11);
        g.a[2][l] = e2 * (-s * p12);
        g.a[3][l] = e2 * (s * b00 + c * p10);
        g.a[4][l] = e2 * (s * b01 + c * p11);
        g.a[5][l] = e2 * (c * p12);
        g.a[6][l] = e1 * p20;
        g.a[7][l] = e1 * p21;
        g.a[8][l] = e1 * p22;
        g.b[0][l] = e2 * (-s * (sa * recovery));
        g.b[1][l] = e2 * (c * (sa * recovery));
        g.b[2][l] = e1 * (ca * recovery) + recovery;
    }
}

// One block of kLanes isochromats: their echoes to echoX and echoY at
// [e * kLanes + l]. On x86 compiled for AVX2 as well, chosen at run time
// where the processor has it; without FMA both give the same numbers.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target_clones("avx2", "default")))
#endif
void echoBlock(const TrainConstants &k, const double *cosU, const double *sinU, const int *powers, std::size_t echoes,
          int squarings, double *echoX, double *echoY)
{
    AffineMaps squares[kMostSquarings];
    repetitionMap(k, cosU, sinU, squares[0]);
    for (int s = 1; s < squarings; ++s)
        compose(squares[s - 1], squares[s - 1], squares[s]);
    Lanes m[3];
    for (std::size_t l = 0; l < kLanes; ++l) {
        m[0][l] = 0.0;
        m[1][l] = k.startY;
        m[2][l] = k.startZ;
    }
    int reached = 0;
    for (std::size_t e = 0; e < echoes; ++e) {
        for (int step = powers[e] - reached, s = 0; step > 0; step >>= 1, ++s)
            if (step & 1)
                apply(squares[s], m);
        reached = powers[e];
        for (std::size_t l = 0; l < kLanes; ++l) {
            echoX[e * kLanes + l] = m[0][l];
            echoY[e * kLanes + l] = m[1][l];
        }
    }
}

}  // namespace

void trainEchoesFromPowers(const BssfpTrain &train, double t1Ms, double t2Ms, const double *cosU, const double *sinU,
                           std::size_t count, const std::vector<int> &echoes, std::complex<double> *out)
{
    if (echoes.empty() || count == 0)
        return;
    const double halfTr = 0.5 * train.trMs;
    const double alpha = train.flipAngleDeg * kPi / 180.0;
    const double startZ = train.inverted ? -1.0 : 1.0;
    // Rx(a / 2) of (0, 0, startZ), as the pulse of propagateTrain turns it.
    const double halfC = std::cos(0.5 * alpha), halfS = std::sin(0.5 * alpha);
    const TrainConstants k{std::exp(-halfTr / t1Ms), std::exp(-halfTr / t2Ms), std::cos(alpha), std::sin(alpha),
                           halfS * startZ, halfC * startZ};

    // Echo k is G^(k + 1); the squarings cover the longest step.
    std::vector<int> powers(echoes.size());
    int longest = 0, reached = 0;
    for (std::size_t e = 0; e < echoes.size(); ++e) {
        powers[e] = echoes[e] + 1;
        longest = std::max(longest, powers[e] - reached);
        reached = powers[e];
    }
    int squarings = 1;
    while (squarings < kMostSquarings && (longest >> squarings) != 0)
        ++squarings;

    std::vector<double> echoX(echoes.size() * kLanes), echoY(echoes.size() * kLanes);
    double c[kLanes], s[kLanes];
    for (std::size_t j0 = 0; j0 < count; j0 += kLanes) {
        const std::size_t lanes = std::min(kLanes, count - j0);
        for (std::size_t l = 0; l < kLanes; ++l) {
            c[l] = l < lanes ? cosU[j0 + l] : 1.0;
            s[l] = l < lanes ? sinU[j0 + l] : 0.0;
        }
        echoBlock(k, c, s, powers.data(), echoes.size(), squarings, echoX.data(), echoY.data());
        for (std::size_t e = 0; e < echoes.size(); ++e) {
            // The frame has turned by 180 degrees k + 1 times.
            const double sign = echoes[e] % 2 == 0 ? -1.0 : 1.0;
            for (std::size_t l = 0; l < lanes; ++l)
                out[e * count + j0 + l] = {sign * echoX[e * kLanes + l], sign * echoY[e * kLanes + l]};
        }
    }
}
