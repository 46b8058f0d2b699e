// SPDX-License-Identifier: MPL-2.0
#include "import/sampleStack.h"

#include "import/messageText.h"
#include "import/niftiVolume.h"
#include "mapio/niftiGeometry.h"
#include "toolkit/jsonInput.h"

// Reads a scan's images in two passes and turns them into one stack of samples. readScanParts
// looks at headers and sidecars only, and fills in each part's volume count and facts.
// stackSamples then reads the voxels in an order chosen in between, relying on those counts and
// facts, so it has to run second and on the same parts. The second pass checks grids and counts
// again, because the files are opened anew and may have changed.
bool readScanParts(std::vector<ScanPart> &parts, const std::string &what, std::string &error)
{
    std::size_t volumes = 0;
    VolumeGeometry grid;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        ScanPart &part = parts[n];
        NiftiHeader header;
        if (!readNiftiHeader(part.path, part.shown, header, error))
            return false;
        std::string why;
        if (n == 0)
            grid = header.grid;
        else if (!sameGrid(grid, header.grid, why)) {
            error = part.shown + " does not lie on the grid of " + parts.front().shown + ": " + why;
            return false;
        }
        part.volumes = header.volumes;
        volumes += std::size_t(header.volumes);
    }
    // Checked before the sidecars are read, so that an input of the wrong size is refused by its
    // count first.
    if (volumes != std::size_t(kSampleCount)) {
        error = what + " holds " + countText(volumes, "volume", "volumes") + " where " +
                std::to_string(kSampleCount) + " are needed, one per sample (one 4-D image of eleven volumes, or "
                "eleven 3-D images)";
        return false;
    }
    for (ScanPart &part : parts) {
        const std::string json = sidecarPath(part.path);
        if (!readSidecarFacts(json, part.shown == part.path ? json : "of " + part.shown, part.shown, part.volumes,
                              part.sidecar, error))
            return false;
    }
    return true;
}

bool stackSamples(const std::vector<ScanPart> &parts, const std::vector<std::size_t> &order, SampleStack &stack,
                  std::string &error)
{
    // Built aside, so that a failure halfway leaves the caller's stack as it was.
    SampleStack out;
    for (std::size_t p : order) {
        const ScanPart &part = parts[p];
        NiftiVolume volume;
        if (!readNiftiVolume(part.path, part.shown, volume, error))
            return false;
        std::string why;
        // No parameters yet means that this is the first part, which sets the grid and version for
        // the stack.
        if (out.parameters.empty()) {
            out.grid = volume.header.grid;
            out.niftiVersion = volume.header.niftiVersion;
        } else if (!sameGrid(out.grid, volume.header.grid, why) || volume.header.volumes != part.volumes) {
            error = part.shown + " changed while it was read";
            return false;
        }
        for (int t = 0; t < part.volumes; ++t) {
            SampleParameters s;
            s.source = part.volumes > 1 ? part.shown + " volume " + std::to_string(t + 1) : part.shown;
            s.repetitionTime = part.sidecar.repetitionTime.of(t);
            s.echoTime = part.sidecar.echoTime.of(t);
            s.flipAngle = part.sidecar.flipAngle.of(t);
            s.spoilingIncrement = part.sidecar.spoilingIncrement.of(t);
            out.parameters.push_back(s);
        }
        // Values must be appended in step with the parameters, as SampleStack::at finds a voxel by
        // sample times voxel count: with 1000 voxels, voxel 5 of sample 3 is at 3005.
        if (out.values.empty())
            out.values = std::move(volume.values);  // one 4-D image: no second copy
        else
            out.values.insert(out.values.end(), volume.values.begin(), volume.values.end());
    }
    if (out.parameters.size() != std::size_t(kSampleCount)) {
        error = "the scan's images changed while they were read";
        return false;
    }
    stack = std::move(out);
    return true;
}
