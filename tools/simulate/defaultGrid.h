#pragma once

#include "simulate/parameterGrid.h"

// The grid relaxogram-simulate uses when no grid option is given: about
// 200,000 entries, which the matcher works through for a 64 x 64 image in a
// few seconds.
constexpr const char *kDefaultT1Range = "20:2500:x1.15";
constexpr const char *kDefaultT2Range = "5:1500:x1.15";
constexpr const char *kDefaultRozptylRange = "0:8:4";
constexpr const char *kDefaultOffresonanceRange = "-28:28:4";
constexpr const char *kDefaultM0Range = "0.85:1.05:0.05";

DictionaryGrid defaultDictionaryGrid();
