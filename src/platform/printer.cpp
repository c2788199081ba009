/*
 * Keeps one QPrinter that the dialogs configure and the documents are painted on. BeginDoc creates
 * the painter, whose existence is what Printing() reports; NewPage and TextOut work through it and
 * EndDoc drops it. The dialogs don't open while a document is under way, so its printer can't be
 * changed through them. Failures of the document steps go through Fail, which leaves the layer
 * ready for another BeginDoc.
 */
#include "platform/printer.h"

#include <QAbstractPrintDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>

#include "common/codepage.h"

namespace {

// setOptions replaces the whole set, so options not named here are off in both dialogs.
constexpr QAbstractPrintDialog::PrintDialogOptions kDialogOptions =
    QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize;

bool RunPrintDialog(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  dialog.setOptions(kDialogOptions);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

// The setup runner reads the title and button text from the members when it is called, which is
// why ShowSetupDialog stores them first. If the dialog has no button box of Qt's, the button text
// stays as it is.
PrinterLayer::PrinterLayer()
    : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)),
      setupDialog_([this](QPrinter& printer, QWidget* parent) {
        QPrintDialog dialog(&printer, parent);
        if (!setupTitle_.isEmpty()) dialog.setWindowTitle(setupTitle_);
        dialog.setOptions(kDialogOptions);
        if (auto* buttons = dialog.findChild<QDialogButtonBox*>();
            buttons && !setupConfirm_.isEmpty())
          if (QPushButton* confirm = buttons->button(QDialogButtonBox::Ok))
            confirm->setText(setupConfirm_);
        return dialog.exec() == QDialog::Accepted;
      }),
      printDialog_(RunPrintDialog) {}

PrinterLayer::~PrinterLayer() {
  if (painter_ && painter_->isActive()) painter_->end();
}

// A file already set is kept, and a single installed printer is enough to leave the output alone.
// Once the name is set, BeginDoc takes the print as one to a file and needs no printer name.
void PrinterLayer::PrepareOutputFile() {
  if (!printer_->outputFileName().isEmpty()) return;
  if (!QPrinterInfo::availablePrinters().isEmpty()) return;
  // The PDF print dialog proposes the printer's file name; without one it
  // proposes a folder, which cannot be printed to.
  printer_->setOutputFileName(
      QDir::current().absoluteFilePath(QString::fromLatin1(kDefaultPdfName)));
}

void PrinterLayer::ShowSetupDialog(QWidget* parent, const QString& title, const QString& confirm) {
  if (Printing()) return;
  PrepareOutputFile();
  setupTitle_ = title;
  setupConfirm_ = confirm;
  setupDialog_(*printer_, parent);
}

bool PrinterLayer::ExecPrintDialog(QWidget* parent) {
  if (Printing()) return false;
  PrepareOutputFile();
  return printDialog_(*printer_, parent);
}

void PrinterLayer::SetTitle(const QString& title) {
  printer_->setDocName(title);
}

void PrinterLayer::SetFont(const QFont& font) {
  font_ = font;
  if (painter_) painter_->setFont(font_);
}

int PrinterLayer::VerticalDpi() const {
  return printer_->logicalDpiY();
}

int PrinterLayer::PageHeight() const {
  return printer_->height();
}

// The painter goes before the report, so Printing() is already false while the reporter runs;
// docParent_ is cleared only after it has been passed on. Without a painter there is nothing to
// abort and the error is only reported.
void PrinterLayer::Fail(PrintFailure kind) {
  if (painter_) {
    printer_->abort();
    if (painter_->isActive()) painter_->end();
    painter_.reset();
  }
  const PrintError error{kind, kind == PrintFailure::FileNotWritable
                                   ? QDir::toNativeSeparators(printer_->outputFileName())
                                   : QString()};
  if (reportError_) reportError_(docParent_, error);
  docParent_ = nullptr;
}

bool PrinterLayer::BeginDoc(QWidget* parent) {
  if (Printing()) return false;
  docParent_ = parent;
  const bool toFile = !printer_->outputFileName().isEmpty();
  if (!toFile && printer_->printerName().isEmpty()) {
    Fail(PrintFailure::NoDefaultPrinter);
    return false;
  }
  if (!printer_->isValid()) {
    Fail(PrintFailure::InvalidPrinter);
    return false;
  }
  // Held locally until begin succeeds, so painter_ never holds a painter that failed to start.
  auto painter = std::make_unique<QPainter>();
  if (!painter->begin(printer_.get())) {
    Fail(toFile ? PrintFailure::FileNotWritable : PrintFailure::InvalidPrinter);
    return false;
  }
  painter->setFont(font_);
  painter_ = std::move(painter);
  return true;
}

bool PrinterLayer::NewPage() {
  if (!Printing()) return false;
  if (!printer_->newPage() || printer_->printerState() == QPrinter::Error) {
    Fail(PrintFailure::NewPageFailed);
    return false;
  }
  return true;
}

// With y = 100 and an ascent of 30 pixels, the baseline lands at 130. The ascent comes from the
// painter's own metrics, so it is in the printer's pixels.
void PrinterLayer::TextOut(int x, int y, const std::string& cp1250) {
  if (!Printing() || cp1250.empty()) return;
  const QString text = QString::fromStdString(kelvo::Cp1250ToUtf8(cp1250));
  // (x, y) is the text's top-left corner; QPainter places text on its baseline.
  painter_->drawText(QPoint(x, y + painter_->fontMetrics().ascent()), text);
}

bool PrinterLayer::EndDoc() {
  if (!Printing()) return false;
  const bool toFile = !printer_->outputFileName().isEmpty();
  const bool ended = painter_->end();
  // Dropped before the check, so that Fail reports the error without aborting a document that has
  // already ended.
  painter_.reset();
  if (!ended || printer_->printerState() == QPrinter::Error) {
    Fail(toFile ? PrintFailure::FileNotWritable : PrintFailure::NotFinished);
    return false;
  }
  docParent_ = nullptr;
  return true;
}
