// SPDX-License-Identifier: MPL-2.0
#pragma once

// Without a display the widget application cannot start on its usual
// platform. The console run needs none, so it then runs on Qt's offscreen
// platform. Returns true when that choice was made here.
bool useOffscreenPlatformWithoutDisplay();

// A console run never needs a display, not even one that DISPLAY names but
// that cannot be reached: it always runs on Qt's offscreen platform. True when
// the command line asks for a console run (a directory option before any
// "--"); the parser still has the last word on the command line.
bool useOffscreenPlatformForConsoleRun(int argc, char *argv[]);

// True when the command line asks for a console run (a directory option
// before any "--") and holds nothing that the widget application would take
// for itself (Qt's own options such as -platform or -style, which it removes
// before the parser sees them): only the program's own options, their values
// (--console, --help, -h, --residual, and --m0 and the directory option with
// their values) and words without a dash. Such a run can then go on a core application,
// which needs no platform, fonts or display, with the same result.
bool isPlainConsoleRun(int argc, char *argv[]);
