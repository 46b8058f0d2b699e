// SPDX-License-Identifier: MPL-2.0
#pragma once

// niftilib prints its complaints on standard error whatever its debug level
// ("** ERROR: nifti_convert_nhdr2nim: bad dim[0]" for a file that is not an
// image); the tools say what went wrong in their own words instead. While a
// NiftilibSilence lives, file descriptor 2 goes to /dev/null and is put back
// after. Held only around niftilib's calls, on a thread that is the only one
// writing to standard error meanwhile.
class NiftilibSilence {
public:
    NiftilibSilence();
    ~NiftilibSilence();
    NiftilibSilence(const NiftilibSilence &) = delete;
    NiftilibSilence &operator=(const NiftilibSilence &) = delete;

private:
    int saved_ = -1;  // the real standard error, or -1 when it was left alone
};
