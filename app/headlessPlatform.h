#pragma once

// Without a display the widget application cannot start on its usual
// platform. The console run needs none, so it then runs on Qt's offscreen
// platform. Returns true when that choice was made here.
bool useOffscreenPlatformWithoutDisplay();
