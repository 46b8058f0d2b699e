#pragma once

#include <cstddef>
#include <string>
#include <vector>

// How well the dictionary describes the matched pixels: the median of the
// pixels' best sums of squared differences against the median of their
// signal energies (sum of the squared samples). Pixels without signal (all
// samples zero, as outside an import's mask) and sums that are not numbers
// are left out.
struct DictionaryFit {
    std::size_t pixels = 0;  // pixels that took part
    double medianBestSum = 0.0;
    double medianEnergy = 0.0;
};

// records holds pixel records of recordSize doubles whose first eleven are the
// samples; bestSums one sum per record, in the same order.
DictionaryFit dictionaryFit(const double *records, std::size_t recordSize, const std::vector<double> &bestSums);

// The median best sum above this share of the median energy means that the
// dictionary cannot describe the data: a wrong scale or another sequence.
constexpr double kMisfitShare = 0.1;

// One warning saying what to check when the dictionary does not describe the
// pixels, or an empty string when it does.
std::string dictionaryFitWarning(const double *records, std::size_t recordSize, const std::vector<double> &bestSums);
