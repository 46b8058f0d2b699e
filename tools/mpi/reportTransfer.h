// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "read/numberFileReader.h"

#include <string>

// A reader's report as bytes, to send it from one rank to another.
std::string packReport(const NumberFileReport &report);
NumberFileReport unpackReport(const std::string &bytes);
