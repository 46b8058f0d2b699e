#pragma once

// Without a display the widget application cannot start on its usual
// platform. The console run needs none, so it then runs on Qt's offscreen
// platform. Returns true when that choice was made here.
bool useOffscreenPlatformWithoutDisplay();

// A console run never needs a display, not even one that DISPLAY names but
// that cannot be reached, nor any other part of the window system: true when
// the command line asks for one (a directory option before any "--"), so
// that it can start without them. The parser still has the last word on the
// command line.
bool asksForConsoleRun(int argc, char *argv[]);
