// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <string>

struct WidgetModule;

// The widget module's file: RELAXOGRAM_WIDGET_MODULE, a path relative to the
// directory of the running program (/proc/self/exe, its symbolic links
// resolved), where the build tree and an installed tree both put it. It is
// never looked for in the current directory or along a search path, so that
// nothing else can be loaded in its place. Empty when the running program
// cannot be found.
std::string widgetModulePath();

// Loads the widget module, which then stays loaded until the process ends.
// Nothing, with the reason in error, when it is missing or is not the module.
const WidgetModule *loadWidgetModule(std::string &error);
