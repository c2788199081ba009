#pragma once
// Printer layer: the one printer object of the program, its setup and print
// dialogs, and a canvas that draws Windows-1250 text with its top-left corner
// at a pixel position, the way the program's printing expects.
//
// "Ustawienia drukarki" sets the printer up (ShowSetupDialog) and printing
// uses the same object, so the choice made there holds for every print.
// Errors (no printer, an invalid printer, a file that cannot be written) go to
// the error reporter the program installs (the window layer shows them); the
// program goes on. The layer itself shows nothing and holds no texts for the
// technician.

#include <QFont>
#include <QPainter>
#include <QPrinter>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QWidget;

// What went wrong with a print.
enum class PrintFailure {
  NoDefaultPrinter,  // neither a printer nor a file is chosen
  InvalidPrinter,    // the printer chosen cannot print
  FileNotWritable,   // printing to a file that cannot be written
  NewPageFailed,     // the printer refused a new page
  NotFinished,       // the printer did not finish the document
};

struct PrintError {
  PrintFailure kind;
  QString file;  // with FileNotWritable: the file, as the system names it
};

class PrinterLayer {
 public:
  // Runs a dialog on the printer; true when the operator accepted it.
  using DialogRunner = std::function<bool(QPrinter& printer, QWidget* parent)>;
  // Shows an error to the operator.
  using ErrorReporter = std::function<void(QWidget* parent, const PrintError& error)>;

  // The file a print goes to when the system has no printer at all.
  static constexpr const char* kDefaultPdfName = "kelvo-zdarzenia.pdf";

  PrinterLayer();
  ~PrinterLayer();
  PrinterLayer(const PrinterLayer&) = delete;
  PrinterLayer& operator=(const PrinterLayer&) = delete;

  QPrinter& Printer() { return *printer_; }

  // Menu "Ustawienia drukarki": the system's dialog to choose and set up the
  // printer, with the title given and, when given, its confirm button saying
  // what it does (it keeps the choice; the system's dialog says "Print").
  // Cancelling it leaves the printer as it was.
  void ShowSetupDialog(QWidget* parent, const QString& title = {}, const QString& confirm = {});
  // The print dialog; false when the operator cancelled it.
  bool ExecPrintDialog(QWidget* parent);

  // Where errors go (nowhere until set), and test seams for the dialogs.
  void SetSetupDialogRunner(DialogRunner runner) { setupDialog_ = std::move(runner); }
  void SetPrintDialogRunner(DialogRunner runner) { printDialog_ = std::move(runner); }
  void SetErrorReporter(ErrorReporter reporter) { reportError_ = std::move(reporter); }

  // Job title and canvas font (the font's point size sets the text size on
  // the printer).
  void SetTitle(const QString& title);
  void SetFont(const QFont& font);
  const QFont& Font() const { return font_; }

  // The printer's vertical resolution in pixels per inch and the printable
  // height of the page in printer pixels, valid before the document begins.
  int VerticalDpi() const;
  int PageHeight() const;

  // Document. Every step that fails reports its error to the error
  // reporter (parent `parent` of BeginDoc), abandons the document and returns
  // false; the following steps then do nothing and return false.
  bool BeginDoc(QWidget* parent);
  bool NewPage();
  // Draws Windows-1250 text with its top-left corner at (x, y) printer pixels.
  void TextOut(int x, int y, const std::string& cp1250);
  bool EndDoc();
  bool Printing() const { return painter_ != nullptr; }

  // Gives the printer a PDF file in the working directory when the system has
  // no printer and no file is set yet, so that the print dialog's "Print to
  // File (PDF)" starts with a usable name. Done before every dialog.
  void PrepareOutputFile();

 private:
  void Fail(PrintFailure kind);

  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<QPainter> painter_;
  QWidget* docParent_ = nullptr;
  QFont font_;
  DialogRunner setupDialog_;
  DialogRunner printDialog_;
  ErrorReporter reportError_;
  QString setupTitle_;
  QString setupConfirm_;
};
