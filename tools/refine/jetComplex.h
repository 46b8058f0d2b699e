// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cmath>

// A complex number of any real type with the arithmetic of <cmath> found for
// it (a ceres::Jet), for the models that work in complex numbers
// (rfSpoiledMagnitude): std::complex is made for float, double and long
// double alone. Only what those models use is here.
template <class Real> struct JetComplex {
    // With a Jet as Real, each part carries its own derivatives by the real parameters.
    Real re, im;

    JetComplex() : re(0.0), im(0.0) {}
    // Not explicit, so a plain number turns into a constant without derivatives. With Real as
    // double, a call with one double would be ambiguous between this and the next constructor.
    JetComplex(double r) : re(r), im(0.0) {}
    JetComplex(const Real &r) : re(r), im(0.0) {}
    JetComplex(double r, double i) : re(r), im(i) {}
    JetComplex(const Real &r, const Real &i) : re(r), im(i) {}

    JetComplex &operator+=(const JetComplex &z)
    {
        re += z.re;
        im += z.im;
        return *this;
    }
    JetComplex &operator-=(const JetComplex &z)
    {
        re -= z.re;
        im -= z.im;
        return *this;
    }
    // The whole product is formed before the assignment; updating re in place would spoil the im
    // that still needs the old re.
    JetComplex &operator*=(const JetComplex &z) { return *this = *this * z; }
};

template <class Real> JetComplex<Real> operator-(const JetComplex<Real> &z) { return {-z.re, -z.im}; }
template <class Real> JetComplex<Real> operator+(JetComplex<Real> a, const JetComplex<Real> &b)
{
    return a += b;
}
template <class Real> JetComplex<Real> operator-(JetComplex<Real> a, const JetComplex<Real> &b)
{
    return a -= b;
}
// Template deduction makes no conversions, so the constructor from double does not help here and
// mixed operands need their own overloads.
template <class Real> JetComplex<Real> operator+(double a, const JetComplex<Real> &b)
{
    return {a + b.re, b.im};
}
template <class Real> JetComplex<Real> operator-(double a, const JetComplex<Real> &b)
{
    return {a - b.re, -b.im};
}
template <class Real> JetComplex<Real> operator+(const JetComplex<Real> &a, double b)
{
    return {a.re + b, a.im};
}

template <class Real> JetComplex<Real> operator*(const JetComplex<Real> &a, const JetComplex<Real> &b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
template <class Real> JetComplex<Real> operator*(const JetComplex<Real> &a, const Real &b)
{
    return {a.re * b, a.im * b};
}
template <class Real> JetComplex<Real> operator*(const Real &a, const JetComplex<Real> &b) { return b * a; }
template <class Real> JetComplex<Real> operator*(const JetComplex<Real> &a, double b)
{
    return {a.re * b, a.im * b};
}
template <class Real> JetComplex<Real> operator*(double a, const JetComplex<Real> &b) { return b * a; }

template <class Real> JetComplex<Real> operator/(const JetComplex<Real> &a, const JetComplex<Real> &b)
{
    // The squared magnitude of b, which must not be 0. For (1 + 2i) / (3 + 4i) it is 25, and the
    // quotient is 11 / 25 + 2i / 25.
    const Real norm = b.re * b.re + b.im * b.im;
    return {(a.re * b.re + a.im * b.im) / norm, (a.im * b.re - a.re * b.im) / norm};
}

template <class Real> JetComplex<Real> conj(const JetComplex<Real> &z) { return {z.re, -z.im}; }

template <class Real> Real abs(const JetComplex<Real> &z)
{
    using std::sqrt;
    // Unqualified, so that argument-dependent lookup finds the Jet's sqrt. Its derivative is not
    // finite at 0, so z must not be 0 where derivatives are used.
    return sqrt(z.re * z.re + z.im * z.im);
}
