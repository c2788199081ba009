#pragma once
// The program's start: options, main window, print window, message loop.

#include <QStringList>

// Runs kelvo-reader with its command-line arguments (the program name first)
// in the QApplication that exists. Returns the process exit status: 0 after
// the main window was closed or after a start-up error was shown, 2 for a
// malformed command line.
int RunKelvoReader(const QStringList& arguments);
