#pragma once
// Every notice the window shows goes to the program's log (standard error,
// the journal when started from the menu) as one line: what the technician
// was told can be read back after the window is gone.

#include <QString>

void LogNotice(const QString& text);
