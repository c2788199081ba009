#pragma once
// The print window Form2: two range fields and the "Drukuj" button that
// prints the main window's list (its two headers and the chosen event lines)
// on the shared printer. The lines come through kelvo::TPrintSource. Created once, hidden, at
// start-up and only shown and hidden afterwards, so the numbers typed into it stay between uses.

#include <QWidget>

#include <memory>

#include "print/print_plan.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TListView;
class TPrinterLayer;

class TForm2 : public QWidget {
  Q_OBJECT

 public:
  // The print job's title, the same for every panel model.
  static constexpr const char* kJobTitle = " Zdarzenia Kelvo 7300 ";

  // Prints the lines of `lines`.
  TForm2(const kelvo::TPrintSource& lines, TPrinterLayer& printer, QWidget* parent = nullptr);
  // Prints the lines of the main window's list.
  TForm2(const TListView& richEdit1, TPrinterLayer& printer, QWidget* parent = nullptr);
  ~TForm2() override;

  QPushButton* Button1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLineEdit* Edit2;

 public slots:
  // "Drukuj": asks for a printer and prints. A cancelled dialog prints
  // nothing and leaves the window open; after a print the window hides (a
  // print cut at the row limit says so); a printer error is shown to the
  // operator and the window stays open.
  void Button1Click();

 private:
  void Build();

  std::unique_ptr<kelvo::TPrintSource> ownSource_;
  const kelvo::TPrintSource* lines_;
  TPrinterLayer& printer_;
};
