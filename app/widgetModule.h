// SPDX-License-Identifier: MPL-2.0
#pragma once

class QCoreApplication;

// The widget module: the shared library that holds everything of the program
// that needs Qt Gui and Qt Widgets, the widget application and the main
// window. The program links Qt Core alone and loads the module
// (widgetModuleLoader.h) only for a run that needs a widget application, so
// that a plain console run starts without Qt's window libraries.
struct WidgetModule {
    // The process's widget application (a QApplication), made from main's
    // argument count and vector, which it keeps: argc must outlive it.
    QCoreApplication *(*makeApplication)(int &argc, char **argv);
    // Shows the main window and runs the event loop of an application that
    // makeApplication made; returns the event loop's result.
    int (*runWindowed)(QCoreApplication &application);
};

// The one function that the module exports, by this name.
#define RELAXOGRAM_WIDGET_MODULE_ENTRY "relaxogramWidgetModule"
extern "C" const WidgetModule *relaxogramWidgetModule();
