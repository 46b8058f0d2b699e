// SPDX-License-Identifier: MPL-2.0
#include "simulate/recordText.h"

#include <charconv>

void appendRoundTrip(std::string &text, double value)
{
    // The shortest round-trip text of a double takes at most 24 characters, as in
    // -2.2250738585072014e-308, so to_chars cannot run out of room here.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars writes no terminating null, so the end of the text has to come from r.ptr.
    text.append(buf, r.ptr);
}

namespace {

void appendSamples(std::string &text, const Curve &curve)
{
    for (std::size_t i = 0; i < curve.size(); ++i) {
        // Blanks stand between samples only; what follows on the line brings its own leading
        // blank.
        if (i > 0)
            text += ' ';
        appendRoundTrip(text, curve[i]);
    }
}

}  // namespace

void appendParameters(std::string &text, std::initializer_list<double> values)
{
    for (double v : values) {
        text += ' ';
        appendRoundTrip(text, v);
    }
}

void appendDictionaryLine(std::string &text, const Curve &curve, const std::string &parameters)
{
    appendSamples(text, curve);
    // No blank is added here, since the text from appendParameters already begins with one.
    text += parameters;
    text += '\n';
}

void appendDictionaryLine(std::string &text, const Curve &curve, const Tissue &tissue)
{
    appendSamples(text, curve);
    appendParameters(
        text, {tissue[T1Map], tissue[T2Map], tissue[RozptylMap], tissue[OffresonanceMap], tissue[M0Map]});
    text += '\n';
}

void appendPixelLine(std::string &text, const Curve &curve, int row, int column)
{
    appendSamples(text, curve);
    text += ' ';
    text += std::to_string(row);
    text += ' ';
    text += std::to_string(column);
    text += '\n';
}

std::string b1MapText(const std::vector<double> &values)
{
    std::string text;
    // An estimate per value, not a limit: longer text makes the string grow.
    text.reserve(values.size() * 20);
    for (double v : values) {
        appendRoundTrip(text, v);
        text += '\n';
    }
    return text;
}
