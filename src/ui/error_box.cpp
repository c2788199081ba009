/*
 * Turns error messages and printing failures into text for the user and shows it in a modal box,
 * or hands it to a reporter when one is installed. Both ways get the same finished text, full stop
 * included.
 */
#include "ui/error_box.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/printer.h"

namespace {

// A function-local static is built on first use, so a reporter can be set at any point of
// start-up.
std::function<void(const QString&)>& Reporter() {
  static std::function<void(const QString&)> reporter;
  return reporter;
}

}  // namespace

QString ErrorBoxText(const QString& message) {
  // A letter or "?" sorts after "." and gets one; ".", "!" and ")" do not, and an empty message
  // stays empty.
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

void ShowErrorBox(QWidget* parent, const QString& message) {
  const QString text = ErrorBoxText(message);
  if (Reporter()) {
    Reporter()(text);
    return;
  }
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

void SetErrorReporter(std::function<void(const QString&)> reporter) {
  Reporter() = std::move(reporter);
}

QString PrintErrorText(const PrintError& error) {
  switch (error.kind) {
    case PrintFailure::NoDefaultPrinter:
      return QStringLiteral("There is no default printer currently selected");
    case PrintFailure::InvalidPrinter:
      return QStringLiteral("Printer selected is not valid");
    case PrintFailure::FileNotWritable:
      return QStringLiteral("Nie można zapisać pliku \"%1\".").arg(error.file);
    case PrintFailure::NewPageFailed:
      return QStringLiteral("Błąd drukarki: nie można rozpocząć nowej strony.");
    case PrintFailure::NotFinished:
      return QStringLiteral("Błąd drukarki: wydruk nie został ukończony.");
  }
  // Reached only by a value outside the cases above.
  return {};
}
