#pragma once
// Menu "Pomoc" of the main window: "Instrukcja" (F1) shows the manual in
// the program's help window, "O programie" tells the version, where the
// archive is and where the report files go.

#include <QString>

#include <functional>

class TForm1;

namespace kelvo {

struct AboutFacts {
  QString version;
  QString archive;    // the archive's file or server
  QString reportDir;  // the folder of the report files
};

// The text of "O programie".
QString AboutText(const AboutFacts& facts);

// The manual's first page the help window shows: the installed one, else
// the build folder's; when there is none, where the installed one belongs.
QString ManualPath();

// Adds "Pomoc" after "Plik". `facts` is asked each time "O programie" is
// chosen (the report folder may have changed).
void AttachHelpMenu(TForm1& form, std::function<AboutFacts()> facts);

}  // namespace kelvo
