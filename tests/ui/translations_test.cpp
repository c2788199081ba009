// Qt's own dialogs speak the system's language; the program's texts do not
// change with it. Run twice by ctest: under LANG=pl_PL.UTF-8 and LANG=C.UTF-8
// (KELVO_EXPECT_POLISH tells which).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "pty_pair.h"
#include "ui/Unit1.h"
#include "ui/app_settings.h"
#include "ui/port_settings_dialog.h"

namespace {

// Checks button captions and window texts against literal Polish or English words. main builds the
// one QApplication, then calls PrepareApplication, whose result decides whether a Polish run may
// start at all. ExpectPolish picks the expected words in the first two tests, and ButtonTexts
// gathers the captions they search; the last test has a single set of texts for both runs.
bool ExpectPolish() {
  // Only the variable's presence counts: an empty value or "0" still asks for Polish.
  return std::getenv("KELVO_EXPECT_POLISH") != nullptr;
}

// The texts of a dialog's push buttons, without their shortcut marks.
QStringList ButtonTexts(QWidget& dialog) {
  QStringList texts;
  // The search is recursive, so buttons nested in a button box are found too. The filter drops
  // other abstract buttons such as radio buttons, and "&Print" is listed as "Print".
  for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
    if (b->inherits("QPushButton")) texts << b->text().remove(QLatin1Char('&'));
  }
  return texts;
}

TEST(QtDialogs, PrintDialogButtonsFollowTheSystemLanguage) {
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  QPrintDialog dialog(&printer);
  // show() returns at once, where exec() would block the test until someone closed the dialog.
  dialog.show();
  const QStringList texts = ButtonTexts(dialog);
  SCOPED_TRACE(texts.join(" | ").toStdString());
  if (ExpectPolish()) {
    // Qt's own Polish words for its print dialog.
    EXPECT_TRUE(texts.contains("Wydrukuj"));
    EXPECT_TRUE(texts.contains("Anuluj"));
    EXPECT_TRUE(texts.contains("Właściwości"));
  } else {
    EXPECT_TRUE(texts.contains("Print"));
    EXPECT_TRUE(texts.contains("Cancel"));
    EXPECT_TRUE(texts.contains("Properties"));
  }
  dialog.reject();
}

TEST(QtDialogs, MessageBoxAndPortSettingsButtons) {
  // Never shown: the standard buttons and their texts exist once the box is constructed.
  QMessageBox box(QMessageBox::Question, "KELVO", "?", QMessageBox::Yes | QMessageBox::No);
  const QStringList boxTexts = ButtonTexts(box);
  EXPECT_TRUE(boxTexts.contains(ExpectPolish() ? "Tak" : "Yes"))
      << boxTexts.join(" | ").toStdString();
  PortSettingsDialog ports(kelvo::ResolvePorts({}, {}, {}), {}, {});
  const QStringList portTexts = ButtonTexts(ports);
  EXPECT_TRUE(portTexts.contains(ExpectPolish() ? "Anuluj" : "Cancel"))
      << portTexts.join(" | ").toStdString();
  // The dialog's own texts are the program's: the same in any language.
  EXPECT_EQ(ports.windowTitle().toStdString(), "Ustawienia portów");
}

TEST(QtDialogs, TheProgramsOwnTextsAreTheSameInAnyLanguage) {
  // Declared before the form, so it is destroyed after it and the port's path outlives the window.
  PtyPair pty;
  TForm1::Options options;
  options.ports["COM1"] = pty.SlavePath();
  TForm1 form(options);
  EXPECT_EQ(form.windowTitle().toStdString(), "KELVO 7100/7200/7300/7400 ver1.3");
  EXPECT_EQ(form.Button1->text().toStdString(), "WYJŚCIE");
  EXPECT_EQ(form.Label7->text().toStdString(), "NACIŚNIJ W CENTRALCE (przez czas >5s)  PRZYCISK  ");
  // Unless set explicitly, iconText() is the action's text without "&" and "...", so "&Drukuj..."
  // would compare as "Drukuj".
  EXPECT_EQ(form.Ustawieniadrukarki1->iconText().toStdString(), "Ustawienia drukarki");
  EXPECT_EQ(form.Drukuj1->iconText().toStdString(), "Drukuj");
  EXPECT_EQ(form.Wyj1->iconText().toStdString(), "Wyjscie");
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede the QApplication, which picks its platform plugin while being constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool loaded = kelvo::PrepareApplication();
  ::testing::InitGoogleTest(&argc, argv);
  // A failed load stops only the Polish run, with one clear message instead of many mismatched
  // words; the other run goes on.
  if (ExpectPolish() && !loaded) {
    std::fprintf(stderr, "Qt's Polish translations (qt6-translations-l10n) were not loaded\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
