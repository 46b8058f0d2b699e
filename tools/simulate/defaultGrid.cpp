#include "simulate/defaultGrid.h"

namespace {

std::vector<double> valuesOf(const char *text)
{
    ParameterRange range;
    std::string error;
    parseRange(text, range, error);
    return rangeValues(range);
}

}  // namespace

DictionaryGrid defaultDictionaryGrid()
{
    DictionaryGrid grid;
    grid.t1 = valuesOf(kDefaultT1Range);
    grid.t2 = valuesOf(kDefaultT2Range);
    grid.rozptyl = valuesOf(kDefaultRozptylRange);
    grid.offresonance = valuesOf(kDefaultOffresonanceRange);
    grid.m0 = valuesOf(kDefaultM0Range);
    return grid;
}
