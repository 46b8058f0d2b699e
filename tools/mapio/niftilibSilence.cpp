// SPDX-License-Identifier: MPL-2.0
#include "mapio/niftilibSilence.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

NiftilibSilence::NiftilibSilence()
{
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null <= 2)  // none, or standard error was closed and is /dev/null now
        return;
    saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved_ >= 0 && ::dup2(null, 2) < 0) {
        ::close(saved_);
        saved_ = -1;
    }
    ::close(null);
}

NiftilibSilence::~NiftilibSilence()
{
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
}
