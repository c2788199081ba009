#pragma once
// The print window Form2: two range fields and the "Drukuj" button that
// prints the main window's list (its two headers and the chosen event lines)
// on the shared printer. The lines come through kelvo::PrintSource. Created once, hidden, at
// start-up and only shown and hidden afterwards, so the numbers typed into it stay between uses.

#include <QWidget>

#include <memory>

#include "print/print_plan.h"

class QLabel;
class QLineEdit;
class QPushButton;
class ListView;
class PrinterLayer;

class TForm2 : public QWidget {
  Q_OBJECT

 public:
  // The print job's title, the same for every panel model.
  static constexpr const char* kJobTitle = " Zdarzenia Kelvo 7300 ";
  // The window's title and what it says of the range fields (UTF-8).
  static constexpr const char* kTitle = "Drukowanie zdarzeń";
  static constexpr const char* kEmptyFieldsHint =
      "Numery zdarzeń od–do; puste pola (albo 0 i 0) drukują wszystkie zdarzenia.";

  // Prints the lines of `lines`.
  TForm2(const kelvo::PrintSource& lines, PrinterLayer& printer, QWidget* parent = nullptr);
  // Prints the lines of the main window's list.
  TForm2(const ListView& richEdit1, PrinterLayer& printer, QWidget* parent = nullptr);
  ~TForm2() override;

  QPushButton* Button1;
  QPushButton* Cancel;  // "Anuluj": hides the window, prints nothing
  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLineEdit* Edit2;
  QLabel* Hint;  // empty fields print everything

 public slots:
  // "Drukuj": asks for a printer and prints. A cancelled dialog prints
  // nothing and leaves the window open; after a print the window hides (a
  // print cut at the row limit says so); a printer error is shown to the
  // operator and the window stays open.
  void Button1Click();

 private:
  void Build();
  void SizeToText();

  std::unique_ptr<kelvo::PrintSource> ownSource_;
  const kelvo::PrintSource* lines_;
  PrinterLayer& printer_;
};
