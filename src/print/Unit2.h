#pragma once
// The print window Form2: two range fields and the "Drukuj" button that
// prints the main window's list (its two headers and the chosen event lines)
// on the shared printer. Created once, hidden, at start-up and only shown and
// hidden afterwards, so the numbers typed into it stay between uses.

#include <QWidget>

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

  TForm2(TListView& richEdit1, TPrinterLayer& printer, QWidget* parent = nullptr);

  QPushButton* Button1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLineEdit* Edit2;

 public slots:
  // "Drukuj": asks for a printer and prints. A cancelled dialog prints
  // nothing and leaves the window open; after a print the window hides; a
  // printer error is shown to the operator and the window stays open.
  void Button1Click();

 private:
  TListView& richEdit1_;
  TPrinterLayer& printer_;
};
