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
