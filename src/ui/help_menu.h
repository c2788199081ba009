#pragma once
// Menu "Pomoc" of the main window: "Instrukcja" (F1) opens the manual
// installed with the program, "O programie" tells the version, where the
// archive is and where the report files go.

#include <QString>

#include <functional>

class TForm1;

namespace kelvo {

struct TAboutFacts {
  QString version;
  QString archive;    // the archive's file or server
  QString reportDir;  // the folder of the report files
};

// The text of "O programie".
QString AboutText(const TAboutFacts& facts);

// The manual installed with the program: its README beside the package's
// other documents.
QString ManualPath();

// Adds "Pomoc" after "Plik". `facts` is asked each time "O programie" is
// chosen (the report folder may have changed).
void AttachHelpMenu(TForm1& form, std::function<TAboutFacts()> facts);

}  // namespace kelvo
