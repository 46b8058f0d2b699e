// SPDX-License-Identifier: MPL-2.0
// Built into every program and test of a sanitizer build, so that their
// settings hold however the program is started, also as a child of a test.

// Memory that Qt's GUI libraries, its platform plugin and fontconfig keep
// until the process ends. Limited to those libraries; Qt Core is left out so
// that a leaked QObject of the project's own, which Qt Core's private data
// points back to, is still reported.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt5Gui.so\n"
           "leak:libQt5Widgets.so\n"
           "leak:libqoffscreen.so\n"
           "leak:libfontconfig.so\n";
}

// Quiet about those at exit: the programs' own output stays as it is.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }

// A finding names where it happened.
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1"; }
