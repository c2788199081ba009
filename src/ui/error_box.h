#pragma once
// Errors that escape an event handler or start-up are shown the way the
// program always showed them: a message box with the application's title, a
// stop icon and the error text, with a "." added when its last character
// sorts after ".". Tests may replace the box with their own reporter.

#include <QString>

#include <functional>

class QWidget;
struct PrintError;

// The text shown for an error message.
QString ErrorBoxText(const QString& message);

// Shows the error (or passes it to the reporter installed for tests).
void ShowErrorBox(QWidget* parent, const QString& message);

// Replaces the message box; an empty function restores it.
void SetErrorReporter(std::function<void(const QString&)> reporter);

// The text of a printing error, for the message box.
QString PrintErrorText(const PrintError& error);
