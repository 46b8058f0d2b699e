// SPDX-License-Identifier: MPL-2.0
#include "refine/refinedMaps.h"

#include "base/fileDescriptor.h"
#include "maps/mapText.h"
#include "maps/pixelTexts.h"
#include "match/fittedMatch.h"
#include "toolkit/outputFiles.h"
#include "toolkit/toolCommandLine.h"

// Turns the fits into text maps in the refined folder. writeRefinedMaps opens the folder once,
// then fills one buffer after another quantity, pixel by pixel, and passes it through mapText to a
// whole-file replacement; a failure throws and leaves the files already written in place.
std::string mapText(const std::vector<double> &values, int columns)
{
    std::string text;
    DefaultDoubleTexts texts;
    for (std::size_t n = 0; n < values.size(); ++n) {
        texts.append(text, values[n]);
        // With 3 columns, the values at n = 2 and n = 5 end their rows, keeping the blank before
        // the line break.
        text += (n + 1) % std::size_t(columns) == 0 ? " \n" : " ";
    }
    return text;
}

void writeRefinedMaps(int data, const std::string &directory, const std::vector<PixelFit> &fits,
                      const double *pixels, int columns)
{
    const std::string folder = directory + "/" + kRefinedFolder;
    std::string error;
    const FileDescriptor out(openOutputSubdirectory(data, kRefinedFolder, folder, error));
    require(out.get() >= 0, error);
    const auto write = [&](const std::string &name, const std::vector<double> &values) {
        require(replaceFileWhole(out.get(), name, folder + "/" + name, mapText(values, columns), error),
                error);
    };
    std::vector<double> values(fits.size());
    for (MapId p : kMapIds) {
        for (std::size_t n = 0; n < fits.size(); ++n)
            values[n] = fits[n].tissue[p];
        write(kMaps[p].fileName, values);
    }
    for (std::size_t n = 0; n < fits.size(); ++n)
        values[n] = double(int(fits[n].status));
    write(kFitStatusFile, values);
    for (std::size_t n = 0; n < fits.size(); ++n) {
        // Record n of pixels must belong to fits[n], since the misfit is set against that pixel's
        // own energy.
        const double energy = sampleEnergy(pixels + n * kRecordSize);
        values[n] = residualOf(fits[n].misfit, energy);
    }
    write(kResidualMap.fileName, values);
}
