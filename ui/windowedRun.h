// SPDX-License-Identifier: MPL-2.0
#pragma once

class QApplication;

// Shows the main window and runs the event loop; returns its result.
int runWindowed(QApplication &application);
