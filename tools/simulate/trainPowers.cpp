// SPDX-License-Identifier: MPL-2.0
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

// An affine map x -> a x + b of each lane's magnetisation, a row by row,
// and its derivatives by D tissue parameters: [0] is the map, [t] its
// derivative by parameter t. D = 0 for the echoes alone.
template <int D> struct AffineMaps {
    Lanes a[D + 1][9];
    Lanes b[D + 1][3];
};

// A number and its derivatives by D parameters, for the few products that
// make G out of E1 and E2 (forward mode by hand).
template <int D> struct Differentiated {
    double v;
    double d[D];
};

template <int D> Differentiated<D> operator*(double x, const Differentiated<D> &y)
{
    Differentiated<D> r{x * y.v, {}};
    for (int t = 0; t < D; ++t)
        r.d[t] = x * y.d[t];
    return r;
}
template <int D> Differentiated<D> operator*(const Differentiated<D> &x, double y) { return y * x; }
template <int D> Differentiated<D> operator*(const Differentiated<D> &x, const Differentiated<D> &y)
{
    Differentiated<D> r{x.v * y.v, {}};
    for (int t = 0; t < D; ++t)
        r.d[t] = x.d[t] * y.v + x.v * y.d[t];
    return r;
}
template <int D> Differentiated<D> operator+(const Differentiated<D> &x, const Differentiated<D> &y)
{
    Differentiated<D> r{x.v + y.v, {}};
    for (int t = 0; t < D; ++t)
        r.d[t] = x.d[t] + y.d[t];
    return r;
}
template <int D> Differentiated<D> operator-(const Differentiated<D> &x) { return -1.0 * x; }
template <int D> Differentiated<D> operator-(const Differentiated<D> &x, const Differentiated<D> &y)
{
    return x + -y;
}
template <int D> Differentiated<D> operator-(double x, const Differentiated<D> &y)
{
    return Differentiated<D>{x, {}} + -y;
}

inline double valueOf(double x) { return x; }
template <int D> double valueOf(const Differentiated<D> &x) { return x.v; }
inline double derivativeOf(double, int) { return 0.0; }
template <int D> double derivativeOf(const Differentiated<D> &x, int t) { return x.d[t]; }

// r = p after q, a lane at a time with all twelve numbers of each map at
// hand; the derivatives by the product rule, d(p q) = dp q + p dq.
template <int D> inline void compose(const AffineMaps<D> &p, const AffineMaps<D> &q, AffineMaps<D> &r)
{
    if constexpr (D > 0) {
        // With derivatives, lane by lane innermost, which the processor takes
        // side by side; each number is the same sum as below. (r is neither
        // p nor q.)
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                for (std::size_t l = 0; l < kLanes; ++l)
                    r.a[0][3 * i + j][l] = p.a[0][3 * i][l] * q.a[0][j][l]
                                           + p.a[0][3 * i + 1][l] * q.a[0][3 + j][l]
                                           + p.a[0][3 * i + 2][l] * q.a[0][6 + j][l];
            for (std::size_t l = 0; l < kLanes; ++l)
                r.b[0][i][l] = p.a[0][3 * i][l] * q.b[0][0][l] + p.a[0][3 * i + 1][l] * q.b[0][1][l]
                               + p.a[0][3 * i + 2][l] * q.b[0][2][l] + p.b[0][i][l];
            for (int t = 1; t <= D; ++t) {
                for (int j = 0; j < 3; ++j)
                    for (std::size_t l = 0; l < kLanes; ++l)
                        r.a[t][3 * i + j][l] = (p.a[t][3 * i][l] * q.a[0][j][l]
                                                + p.a[t][3 * i + 1][l] * q.a[0][3 + j][l]
                                                + p.a[t][3 * i + 2][l] * q.a[0][6 + j][l])
                                               + (p.a[0][3 * i][l] * q.a[t][j][l]
                                                  + p.a[0][3 * i + 1][l] * q.a[t][3 + j][l]
                                                  + p.a[0][3 * i + 2][l] * q.a[t][6 + j][l]);
                for (std::size_t l = 0; l < kLanes; ++l)
                    r.b[t][i][l] = (p.a[t][3 * i][l] * q.b[0][0][l] + p.a[t][3 * i + 1][l] * q.b[0][1][l]
                                    + p.a[t][3 * i + 2][l] * q.b[0][2][l])
                                   + (p.a[0][3 * i][l] * q.b[t][0][l] + p.a[0][3 * i + 1][l] * q.b[t][1][l]
                                      + p.a[0][3 * i + 2][l] * q.b[t][2][l])
                                   + p.b[t][i][l];
            }
        }
        return;
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
        double qa[D + 1][9], qb[D + 1][3];
        for (int t = 0; t <= D; ++t) {
            for (int i = 0; i < 9; ++i)
                qa[t][i] = q.a[t][i][l];
            for (int i = 0; i < 3; ++i)
                qb[t][i] = q.b[t][i][l];
        }
        for (int i = 0; i < 3; ++i) {
            const double p0 = p.a[0][3 * i][l], p1 = p.a[0][3 * i + 1][l], p2 = p.a[0][3 * i + 2][l];
            for (int j = 0; j < 3; ++j)
                r.a[0][3 * i + j][l] = p0 * qa[0][j] + p1 * qa[0][3 + j] + p2 * qa[0][6 + j];
            r.b[0][i][l] = p0 * qb[0][0] + p1 * qb[0][1] + p2 * qb[0][2] + p.b[0][i][l];
            for (int t = 1; t <= D; ++t) {
                const double d0 = p.a[t][3 * i][l], d1 = p.a[t][3 * i + 1][l], d2 = p.a[t][3 * i + 2][l];
                for (int j = 0; j < 3; ++j)
                    r.a[t][3 * i + j][l] = (d0 * qa[0][j] + d1 * qa[0][3 + j] + d2 * qa[0][6 + j])
                                           + (p0 * qa[t][j] + p1 * qa[t][3 + j] + p2 * qa[t][6 + j]);
                r.b[t][i][l] = (d0 * qb[0][0] + d1 * qb[0][1] + d2 * qb[0][2])
                               + (p0 * qb[t][0] + p1 * qb[t][1] + p2 * qb[t][2]) + p.b[t][i][l];
            }
        }
    }
}

// m = p m for the magnetisation m[0] and its derivatives m[t].
template <int D> inline void apply(const AffineMaps<D> &p, Lanes (*m)[3])
{
    if constexpr (D > 0) {
        // Lane by lane innermost, the same sums as below: the derivatives
        // first, from the magnetisation before the map.
        for (int t = 1; t <= D; ++t) {
            Lanes next[3];
            for (int i = 0; i < 3; ++i)
                for (std::size_t l = 0; l < kLanes; ++l)
                    next[i][l] = (p.a[t][3 * i][l] * m[0][0][l] + p.a[t][3 * i + 1][l] * m[0][1][l]
                                  + p.a[t][3 * i + 2][l] * m[0][2][l])
                                 + (p.a[0][3 * i][l] * m[t][0][l] + p.a[0][3 * i + 1][l] * m[t][1][l]
                                    + p.a[0][3 * i + 2][l] * m[t][2][l])
                                 + p.b[t][i][l];
            for (int i = 0; i < 3; ++i)
                for (std::size_t l = 0; l < kLanes; ++l)
                    m[t][i][l] = next[i][l];
        }
        Lanes next[3];
        for (int i = 0; i < 3; ++i)
            for (std::size_t l = 0; l < kLanes; ++l)
                next[i][l] = p.a[0][3 * i][l] * m[0][0][l] + p.a[0][3 * i + 1][l] * m[0][1][l]
                             + p.a[0][3 * i + 2][l] * m[0][2][l] + p.b[0][i][l];
        for (int i = 0; i < 3; ++i)
            for (std::size_t l = 0; l < kLanes; ++l)
                m[0][i][l] = next[i][l];
        return;
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
        const double x = m[0][0][l], y = m[0][1][l], z = m[0][2][l];
        for (int t = 1; t <= D; ++t) {
            const double dx = m[t][0][l], dy = m[t][1][l], dz = m[t][2][l];
            for (int i = 0; i < 3; ++i)
                m[t][i][l] = (p.a[t][3 * i][l] * x + p.a[t][3 * i + 1][l] * y + p.a[t][3 * i + 2][l] * z)
                             + (p.a[0][3 * i][l] * dx + p.a[0][3 * i + 1][l] * dy + p.a[0][3 * i + 2][l] * dz)
                             + p.b[t][i][l];
        }
        m[0][0][l] = p.a[0][0][l] * x + p.a[0][1][l] * y + p.a[0][2][l] * z + p.b[0][0][l];
        m[0][1][l] = p.a[0][3][l] * x + p.a[0][4][l] * y + p.a[0][5][l] * z + p.b[0][1][l];
        m[0][2][l] = p.a[0][6][l] * x + p.a[0][7][l] * y + p.a[0][8][l] * z + p.b[0][2][l];
    }
}

// Relaxation is a double for the echoes alone, or Differentiated for the
// echoes with their derivatives.
template <class Relaxation> struct TrainConstants {
    Relaxation e1, e2;      // relaxation over half a TR
    double cosA, sinA;      // the pulse
    double startY, startZ;  // just after the a / 2 pulse
};

// G for each lane: S (the 180 degree turn about z), then half a TR (E Rz(u)
// and the recovery r along z), the pulse Rx(a) and half a TR again. With
// S Rz(u) = -Rz(u) and Rx(a) r = (0, sin a, cos a) (1 - E1):
//   a = E Rz(u) Rx(a) (-E Rz(u)),  b = E Rz(u) Rx(a) r + r.
template <int D, class Relaxation>
inline void repetitionMap(const TrainConstants<Relaxation> &k, const double *cosU, const double *sinU,
                          AffineMaps<D> &g)
{
    const Relaxation e1 = k.e1, e2 = k.e2, recovery = 1.0 - k.e1;
    const double ca = k.cosA, sa = k.sinA;
    for (std::size_t l = 0; l < kLanes; ++l) {
        const double c = cosU[l], s = sinU[l];
        // -E Rz(u), then the pulse: its rows x, y, z.
        const Relaxation b00 = -e2 * c, b01 = e2 * s, b10 = -e2 * s, b11 = -e2 * c;
        const Relaxation p10 = ca * b10, p11 = ca * b11, p12 = sa * e1;
        const Relaxation p20 = -sa * b10, p21 = -sa * b11, p22 = ca * e1;
        // clang-format off
        const Relaxation a[9] = {
            e2 * (c * b00 - s * p10), e2 * (c * b01 - s * p11), e2 * (-s * p12),
            e2 * (s * b00 + c * p10), e2 * (s * b01 + c * p11), e2 * (c * p12),
            e1 * p20,                 e1 * p21,                 e1 * p22,
        };
        // clang-format on
        const Relaxation b[3] = {e2 * (-s * (sa * recovery)), e2 * (c * (sa * recovery)),
                                 e1 * (ca * recovery) + recovery};
        for (int i = 0; i < 9; ++i)
            g.a[0][i][l] = valueOf(a[i]);
        for (int i = 0; i < 3; ++i)
            g.b[0][i][l] = valueOf(b[i]);
        for (int t = 1; t <= D; ++t) {
            for (int i = 0; i < 9; ++i)
                g.a[t][i][l] = derivativeOf(a[i], t - 1);
            for (int i = 0; i < 3; ++i)
                g.b[t][i][l] = derivativeOf(b[i], t - 1);
        }
    }
}

// One block of kLanes isochromats: echo e of lane l and its derivatives to
// echoX[(e * (D + 1) + t) * kLanes + l] and echoY, t = 0 the echo itself.
template <int D, class Relaxation>
inline __attribute__((always_inline)) void
echoBlockOf(const TrainConstants<Relaxation> &k, const double *cosU, const double *sinU, const int *powers,
            std::size_t echoes, int squarings, double *echoX, double *echoY)
{
    AffineMaps<D> squares[kMostSquarings];
    repetitionMap(k, cosU, sinU, squares[0]);
    for (int s = 1; s < squarings; ++s)
        compose(squares[s - 1], squares[s - 1], squares[s]);
    // The start does not depend on the tissue.
    Lanes m[D + 1][3];
    for (std::size_t l = 0; l < kLanes; ++l) {
        m[0][0][l] = 0.0;
        m[0][1][l] = k.startY;
        m[0][2][l] = k.startZ;
        for (int t = 1; t <= D; ++t)
            m[t][0][l] = m[t][1][l] = m[t][2][l] = 0.0;
    }
    int reached = 0;
    for (std::size_t e = 0; e < echoes; ++e) {
        for (int step = powers[e] - reached, s = 0; step > 0; step >>= 1, ++s)
            if (step & 1)
                apply(squares[s], m);
        reached = powers[e];
        for (int t = 0; t <= D; ++t)
            for (std::size_t l = 0; l < kLanes; ++l) {
                echoX[(e * (D + 1) + std::size_t(t)) * kLanes + l] = m[t][0][l];
                echoY[(e * (D + 1) + std::size_t(t)) * kLanes + l] = m[t][1][l];
            }
    }
}

// The two blocks the program runs. On x86 compiled for AVX2 as well, chosen
// at run time where the processor has it; without FMA both give the same
// numbers.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target_clones("avx2", "default")))
#endif
void echoBlock(const TrainConstants<double> &k, const double *cosU, const double *sinU, const int *powers,
               std::size_t echoes, int squarings, double *echoX, double *echoY)
{
    echoBlockOf<0>(k, cosU, sinU, powers, echoes, squarings, echoX, echoY);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target_clones("avx2", "default")))
#endif
void echoBlockWithDerivatives(const TrainConstants<Differentiated<2>> &k, const double *cosU, const double *sinU,
                              const int *powers, std::size_t echoes, int squarings, double *echoX, double *echoY)
{
    echoBlockOf<2>(k, cosU, sinU, powers, echoes, squarings, echoX, echoY);
}

// What both ways share: the start after the a / 2 pulse, the powers of G
// that echo after echo needs, and the squarings that reach them.
struct TrainPlan {
    double cosA, sinA, startY, startZ;
    std::vector<int> powers;
    int squarings = 1;
};

TrainPlan trainPlan(const BssfpTrain &train, const std::vector<int> &echoes)
{
    TrainPlan plan;
    const double alpha = train.flipAngleDeg * kPi / 180.0;
    const double startZ = train.inverted ? -1.0 : 1.0;
    // Rx(a / 2) of (0, 0, startZ), as the pulse of propagateTrain turns it.
    const double halfC = std::cos(0.5 * alpha), halfS = std::sin(0.5 * alpha);
    plan.cosA = std::cos(alpha);
    plan.sinA = std::sin(alpha);
    plan.startY = halfS * startZ;
    plan.startZ = halfC * startZ;
    // Echo k is G^(k + 1); the squarings cover the longest step.
    plan.powers.resize(echoes.size());
    int longest = 0, reached = 0;
    for (std::size_t e = 0; e < echoes.size(); ++e) {
        plan.powers[e] = echoes[e] + 1;
        longest = std::max(longest, plan.powers[e] - reached);
        reached = plan.powers[e];
    }
    while (plan.squarings < kMostSquarings && (longest >> plan.squarings) != 0)
        ++plan.squarings;
    return plan;
}

// Runs block(c, s, echoX, echoY) over the isochromats kLanes at a time and
// hands each block's echoes (D + 1 per echo) to out(e, t, j, echo).
template <int D, class Block, class Out>
void overBlocks(const double *cosU, const double *sinU, std::size_t count, const std::vector<int> &echoes,
                const Block &block, const Out &out)
{
    std::vector<double> echoX(echoes.size() * (D + 1) * kLanes), echoY(echoes.size() * (D + 1) * kLanes);
    double c[kLanes], s[kLanes];
    for (std::size_t j0 = 0; j0 < count; j0 += kLanes) {
        const std::size_t lanes = std::min(kLanes, count - j0);
        for (std::size_t l = 0; l < kLanes; ++l) {
            c[l] = l < lanes ? cosU[j0 + l] : 1.0;
            s[l] = l < lanes ? sinU[j0 + l] : 0.0;
        }
        block(c, s, echoX.data(), echoY.data());
        for (std::size_t e = 0; e < echoes.size(); ++e) {
            // The frame has turned by 180 degrees k + 1 times.
            const double sign = echoes[e] % 2 == 0 ? -1.0 : 1.0;
            for (std::size_t t = 0; t <= D; ++t) {
                const std::size_t at = (e * (D + 1) + t) * kLanes;
                for (std::size_t l = 0; l < lanes; ++l)
                    out(e, t, j0 + l, std::complex<double>(sign * echoX[at + l], sign * echoY[at + l]));
            }
        }
    }
}

}  // namespace

void trainEchoesFromPowers(const BssfpTrain &train, double t1Ms, double t2Ms, const double *cosU,
                           const double *sinU, std::size_t count, const std::vector<int> &echoes,
                           std::complex<double> *out)
{
    if (echoes.empty() || count == 0)
        return;
    const double halfTr = 0.5 * train.trMs;
    const TrainPlan plan = trainPlan(train, echoes);
    const TrainConstants<double> k{
        std::exp(-halfTr / t1Ms), std::exp(-halfTr / t2Ms), plan.cosA, plan.sinA, plan.startY, plan.startZ};
    overBlocks<0>(
        cosU, sinU, count, echoes,
        [&](const double *c, const double *s, double *echoX, double *echoY) {
            echoBlock(k, c, s, plan.powers.data(), echoes.size(), plan.squarings, echoX, echoY);
        },
        [&](std::size_t e, std::size_t, std::size_t j, std::complex<double> echo) {
            out[e * count + j] = echo;
        });
}

void trainEchoesWithDerivatives(const BssfpTrain &train, double t1Ms, double t2Ms, const double *cosU,
                                const double *sinU, std::size_t count, const std::vector<int> &echoes,
                                std::complex<double> *out, std::complex<double> *byT1,
                                std::complex<double> *byT2)
{
    if (echoes.empty() || count == 0)
        return;
    const double halfTr = 0.5 * train.trMs;
    const TrainPlan plan = trainPlan(train, echoes);
    // E = exp(-TR / (2 T)): dE / dT = E TR / (2 T^2).
    const double e1 = std::exp(-halfTr / t1Ms), e2 = std::exp(-halfTr / t2Ms);
    const TrainConstants<Differentiated<2>> k{{e1, {e1 * halfTr / (t1Ms * t1Ms), 0.0}},
                                              {e2, {0.0, e2 * halfTr / (t2Ms * t2Ms)}},
                                              plan.cosA,
                                              plan.sinA,
                                              plan.startY,
                                              plan.startZ};
    std::complex<double> *const targets[3] = {out, byT1, byT2};
    overBlocks<2>(
        cosU, sinU, count, echoes,
        [&](const double *c, const double *s, double *echoX, double *echoY) {
            echoBlockWithDerivatives(k, c, s, plan.powers.data(), echoes.size(), plan.squarings, echoX,
                                     echoY);
        },
        [&](std::size_t e, std::size_t t, std::size_t j, std::complex<double> echo) {
            targets[t][e * count + j] = echo;
        });
}
