// The main window's reception cycle on a real pseudo-terminal: capture,
// reception timeout, report files and list, errors and their acknowledgement.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <memory>

#include "acquisition/frame_check.h"
#include "common/codepage.h"
#include "dumpgen/dump_builder.h"
#include "platform/list_view.h"
#include "platform/printer.h"
#include "platform/ttimer.h"
#include "report/report_files.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/elided_label.h"
#include "ui/error_box.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;
using kelvo::test::ReadBytes;
using kelvo::test::WorkingDirectory;

namespace {

// Passed to the form as its reception time in SetUp. The tests build their waits on it (for
// instance kReceptionMs + 3000 gives 4200 ms), so a changed value moves those limits too. It must
// stay longer than the pauses some tests make inside one reception, such as the 400 ms before a
// third burst.
constexpr int kReceptionMs = 1200;

std::string Utf8(const QLabel* label) {
  return label->text().toStdString();
}

// Each test gets its own working directory, pseudo-terminal and shown main window. A test writes
// bytes to line_, lets the event loop run, and then looks at the form's labels, its State() and
// the report files, whose relative names lie in cwd_.
class Form1Cycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the form exists, because the form opens its port while it starts and an
    // error from that has to land in errors_ as well.
    SetErrorReporter([this](const QString& text) { errors_.push_back(text.toStdString()); });
    // The ports reach the pseudo-terminal through a link of the test's own, so
    // that a vanished device stays gone even when the system hands its number
    // to another pseudo-terminal.
    fs::create_symlink(line_.SlavePath().toStdString(), cwd_.Path() / "panel-tty");
    const QString device = QString::fromStdString((cwd_.Path() / "panel-tty").string());
    TForm1::Options options;
    // All four port names lead to the same link, so what a test writes to line_ reaches the form
    // whichever port is chosen.
    for (const char* name : {"COM1", "COM2", "COM3", "COM4"}) {
      options.ports[QString::fromLatin1(name)] = device;
    }
    options.receptionMs = kReceptionMs;
    form_ = std::make_unique<TForm1>(options);
    form_->show();
  }
  void TearDown() override {
    // The form goes first, while errors_ and the reporter can still take what it reports on
    // closing. The reporter captures this fixture and is set through a free function, so it must
    // be emptied before the fixture is destroyed.
    form_.reset();
    SetErrorReporter({});
  }

  // Takes the selector's index, counted from 0, while State().modelCode counts from 1: item 3
  // gives model code 4. Item -1 clears the selection. The short run of the event loop lets work
  // queued by the choice finish before a test looks at the result.
  void ChooseModel(int item) {
    form_->RadioGroup1->SetItemIndex(item);
    RunFor(20);
  }

  // Sends a dump and runs the event loop until the reception timeout has run.
  void Receive(const std::vector<kelvo::Byte>& dump) {
    line_.Write(dump);
    // The start has to be seen first: the timer is also off before any byte has arrived, so
    // waiting just for "off" would succeed at once. A failed ASSERT leaves this helper but not the
    // calling test, which goes on to its own checks.
    ASSERT_TRUE(RunUntil([&] { return form_->Timer1->Enabled(); }, 2000)) << "no capture started";
    ASSERT_TRUE(RunUntil([&] { return !form_->Timer1->Enabled(); }, kReceptionMs + 3000))
        << "the reception timeout did not run";
    RunFor(20);
  }

  // What the program saves for a dump and model code, produced apart.
  static std::string ExpectedReport(const std::vector<kelvo::Byte>& dump, int modelCode) {
    // The same file name is written here as by the form, so the work is done in another directory
    // and the form's report is not overwritten. The callers use relative names again after the
    // call, so they rely on the first directory being current again once this object is gone.
    WorkingDirectory elsewhere;
    kelvo::ReceiveBuffer buffer{};
    kelvo::TRecordStore store;
    kelvo::ScratchTable scratch{};
    kelvo::TEventListing listing;
    // The capture takes the selector's index and the report the model code, hence the minus one:
    // for the KELVO 7300, modelCode 3 is passed on as 2 here and as 3 below.
    kelvo::CaptureBytes(dump, buffer, store, modelCode - 1);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(kelvo::ProduceReport(store, scratch, listing, modelCode).completed);
    return ReadBytes(kelvo::ModelReportFileName(modelCode));
  }

  // Members are destroyed in reverse order, so the directory with the link and the pseudo-terminal
  // outlive the form that has them open.
  WorkingDirectory cwd_;
  PtyPair line_;
  std::unique_ptr<TForm1> form_;
  // Texts passed to the error reporter, oldest first. Many tests end by requiring that it is
  // empty, which also catches an error they did not look for.
  std::vector<std::string> errors_;
};

TEST_F(Form1Cycle, StartShowsOnlyTheTitlesSelectorsButtonBarAndList) {
  // No model title before a model is chosen (the design showed "KELVO 7400").
  for (QLabel* hidden :
       {form_->Label11, form_->Label4, form_->Label2, form_->Label15, form_->Label7, form_->Label8,
        form_->Label16, form_->Label5, form_->Label12, form_->Label1, form_->Label18, form_->Label9,
        form_->Label10, form_->Label6, form_->Label13, form_->Label14, form_->Label17}) {
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  }
  // isVisible() is true just for a widget whose window is shown too, so these checks depend on the
  // show() in SetUp.
  for (QWidget* shown :
       std::initializer_list<QWidget*>{form_->Label3, form_->RadioGroup1, form_->RadioGroup2,
                                       form_->Button1, form_->ProgressBar1, form_->RichEdit1}) {
    EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
  }
  EXPECT_EQ(Utf8(form_->Label3), "PROGRAM  ODCZYTUJĄCY  PAMIĘĆ  ZDARZEŃ");
  EXPECT_EQ(form_->windowTitle().toStdString(), "KELVO 7100/7200/7300/7400 ver1.3");
  EXPECT_EQ(form_->Button1->text().toStdString(), "WYJŚCIE");
  // An empty list whose hint names the first step (the design's list held
  // the line "RichEdit1"); the hint is no list line and goes with the model.
  EXPECT_TRUE(form_->RichEdit1->Lines().empty());
  EXPECT_EQ(form_->RichEdit1->placeholderText().toStdString(),
            "Wybierz typ centrali, potem port; odczytane zdarzenia pojawią się tutaj.");
  EXPECT_EQ(form_->RadioGroup1->ItemIndex(), -1);
  EXPECT_EQ(form_->RadioGroup2->ItemIndex(), -1);
  EXPECT_FALSE(form_->Timer1->Enabled());
  // The port is open from the start, before a model or a port has been chosen; the model code is
  // still 0, which stands for no model.
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_EQ(form_->State().modelCode, 0);

  // Menu "Plik": its items in order, the separator last.
  QMenu* plik = form_->Drukuj1->associatedObjects().isEmpty()
                    ? nullptr
                    : qobject_cast<QMenu*>(form_->Drukuj1->associatedObjects().first());
  // The menu is reached through its action "Drukuj", as the first object that action was added to.
  // An ASSERT, because plik is dereferenced from here on.
  ASSERT_NE(plik, nullptr);
  // The texts of the design, each with its mnemonic; Ctrl+P prints.
  EXPECT_EQ(plik->title().toStdString(), "&Plik");
  const QList<QAction*> items = plik->actions();
  ASSERT_EQ(items.size(), 5);
  EXPECT_EQ(items[0]->text().toStdString(), "Ustawienia d&rukarki");
  EXPECT_EQ(items[1]->text().toStdString(), "&Drukuj");
  EXPECT_EQ(items[2], form_->Archiwum1);
  EXPECT_EQ(items[2]->text().toStdString(), "&Archiwum");
  EXPECT_EQ(items[3]->text().toStdString(), "&Wyjscie");
  EXPECT_TRUE(items[4]->isSeparator());
  EXPECT_EQ(form_->Drukuj1->shortcut(), QKeySequence(QKeySequence::Print));

  // Choosing a model takes the hint away and shows its title.
  ChooseModel(3);
  EXPECT_TRUE(form_->RichEdit1->placeholderText().isEmpty());
  EXPECT_TRUE(form_->Label15->isVisible());
}

TEST_F(Form1Cycle, ChoosingAPortShowsTheInstructions) {
  // The index counts from 0 and the port names from 1, so item 2 is COM3.
  form_->RadioGroup2->SetItemIndex(2);
  RunFor(20);
  EXPECT_EQ(form_->ComPort1->Port().toStdString(), "COM3");
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_TRUE(form_->Label7->isVisible());
  EXPECT_TRUE(form_->Label8->isVisible());
  EXPECT_TRUE(form_->Label16->isVisible());
  EXPECT_EQ(Utf8(form_->Label7), "NACIŚNIJ W CENTRALCE (przez czas >5s)  PRZYCISK  ");
  EXPECT_EQ(Utf8(form_->Label8), "\" POTWIERDZENIE \"");
  EXPECT_EQ(Utf8(form_->Label16), "I CZEKAJ  18s");
}

TEST_F(Form1Cycle, GoodDumpOfEachModelIsSavedListedAndAnnounced) {
  // Each row names its notice label by a pointer to member, since the labels belong to a form that
  // is made anew for each test. The model code is item + 1.
  const struct {
    int item;
    const char* file;
    QLabel* TForm1::*notice;
    const char* noticeText;
  } cases[] = {
      {0, "kv7100zd.txt", &TForm1::Label9, "Zdarzenia zostaly zapisane w zbiorze kv7100zd.txt"},
      {1, "kv7200zd.txt", &TForm1::Label10, "Zdarzenia zostaly zapisane w zbiorze kv7200zd.txt"},
      {2, "kv7300zd.txt", &TForm1::Label6, "Zdarzenia zostaly zapisane w zbiorze: kv7300zd.txt"},
      {3, "kv7400zd.txt", &TForm1::Label13, "Zdarzenia zostaly zapisane w zbiorze kv7400zd.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ChooseModel(c.item);
    kelvo::DumpOptions options;
    options.events = 3;
    // Item 2, the KELVO 7300, is the model whose trailer is tested, so its dump needs a good
    // checksum; the other dumps are sent without a trailer.
    options.trailer = c.item == 2 ? kelvo::TrailerKind::GoodChecksum : kelvo::TrailerKind::None;
    const auto dump = kelvo::BuildDump(options);
    Receive(dump);

    const std::string saved = ReadBytes(c.file);
    EXPECT_EQ(saved, ExpectedReport(dump, c.item + 1));
    // kvzd.txt must not be left beside the model's own report when a reception has ended.
    EXPECT_FALSE(fs::exists("kvzd.txt"));
    const auto& lines = form_->RichEdit1->Lines();
    ASSERT_EQ(lines.size(), 6u);  // two headers, three events, the final empty line
    EXPECT_NE(lines[0].find("zdarzenia"), std::string::npos);
    // The highest event number is listed first: with three events, lines[2] is 003 and lines[4] is
    // 001.
    EXPECT_EQ(lines[2].substr(0, 3), "003");
    EXPECT_EQ(lines[4].substr(0, 3), "001");
    EXPECT_EQ(lines[5], "");
    // Two line ends close the file: that of the last event and that of the empty line after it.
    // The size test keeps size() - 4 from wrapping round on a shorter file, where substr would
    // throw.
    EXPECT_EQ(saved.size() >= 4 ? saved.substr(saved.size() - 4) : "", "\r\n\r\n");

    QLabel* notice = (*form_).*(c.notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(Utf8(notice), c.noticeText);
    // The form is kept from case to case, so this also shows that the notice of the model before
    // has been hidden.
    int visibleNotices = 0;
    for (QLabel* n : {form_->Label9, form_->Label10, form_->Label6, form_->Label13}) {
      visibleNotices += n->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(visibleNotices, 1);
    // A good reception leaves the bar at 18000 even though this form's reception lasts 1200 ms, so
    // the end value does not follow options.receptionMs. After a failed one the bar is back at 0.
    EXPECT_EQ(form_->ProgressBar1->value(), 18000);
    EXPECT_EQ(form_->State().frameComplete, 0);
    EXPECT_EQ(form_->State().transmissionError, 0);
    EXPECT_TRUE(form_->ComPort1->Connected());
    // The session must hold no reading once the report is out, or the next case would start with
    // the old one.
    EXPECT_EQ(form_->Session().CurrentReading(), nullptr) << "reading not cleared";
    EXPECT_FALSE(form_->Label1->isVisible());
  }
  EXPECT_TRUE(errors_.empty());
}

// A KELVO 7200's dump read with KELVO 7100 chosen: most of its codes have no
// text in the 7100's catalogue. The report is saved as ever, and beside the
// notice the window asks whether the right model was chosen; the 7200's own
// model chosen, or a 7100's dump, asks nothing.
TEST_F(Form1Cycle, ADumpOfAnotherModelAsksWhetherTheRightModelWasChosen) {
  // One hundred events over the codes 40 to 117, which are 78 codes, so the dump is long enough to
  // go through the whole range.
  kelvo::DumpOptions options;
  options.events = 100;
  options.firstCode = 40;
  options.lastCode = 117;  // the KELVO 7200's codes
  const auto dump = kelvo::BuildDump(options);
  const struct {
    int item;
    std::vector<kelvo::Byte> dump;
    ElidedLabel* notice;
    bool asked;
  } cases[] = {
      {0, dump, qobject_cast<ElidedLabel*>(form_->Label9), true},
      {1, dump, qobject_cast<ElidedLabel*>(form_->Label10), false},
      {0, kelvo::BuildDump({}), qobject_cast<ElidedLabel*>(form_->Label9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ChooseModel(c.item);
    Receive(c.dump);
    // The cast in the table gives null if a notice is not an ElidedLabel; the test stops here
    // before it would use that pointer.
    ASSERT_NE(c.notice, nullptr);
    EXPECT_TRUE(c.notice->isVisible());
    EXPECT_EQ(c.notice->Warning(),
              c.asked ? QStringLiteral("Czy wybrano właściwy typ centrali?") : QString());
    // The report holds what it would hold without the question.
    EXPECT_EQ(ReadBytes(kelvo::ModelReportFileName(c.item + 1)),
              ExpectedReport(c.dump, c.item + 1));
    // Clears the selection, so that the next case starts from no model chosen.
    ChooseModel(-1);
  }
  EXPECT_TRUE(errors_.empty());
}

// The KELVO 7400 writes its own bytes for "Ę" and "Ó" in a few names: the
// report file keeps them, the list shows and prints the letters meant.
TEST_F(Form1Cycle, Kelvo7400PanelBytesAreShownAsLettersAndKeptInTheFile) {
  ChooseModel(3);
  kelvo::DumpOptions options;
  options.events = 6;
  options.firstCode = 160;  // 160..162 "USUNI¨CIE ...", 165 "... AKUMULATORŕW"
  options.lastCode = 165;
  const auto dump = kelvo::BuildDump(options);
  Receive(dump);

  const std::string saved = ReadBytes("kv7400zd.txt");
  EXPECT_EQ(saved, ExpectedReport(dump, 4));
  // The report is in code page 1250 and this source in UTF-8, so the text is converted before the
  // search; unconverted, its special letters would not match byte for byte.
  EXPECT_NE(saved.find(kelvo::Utf8ToCp1250("USUNI¨CIE USZK. LINII KONTROLNEJ 1")),
            std::string::npos);
  EXPECT_NE(saved.find(kelvo::Utf8ToCp1250("AKUMULATORŕW")), std::string::npos);
  // The list holds the file's lines as they are ...
  const auto& lines = form_->RichEdit1->Lines();
  // Two headers, six events and the final empty line make 9. With the newest event first, lines[2]
  // is event 006 with code 165 and lines[7] is event 001 with code 160.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_NE(lines[7].find(kelvo::Utf8ToCp1250("USUNI¨CIE")), std::string::npos);
  // ... and shows and prints the letters.
  const std::string shown = form_->RichEdit1->toPlainText().toStdString();
  // toPlainText() is Unicode and turned into UTF-8 here, so these literals are compared without
  // conversion, unlike those for the file.
  EXPECT_NE(shown.find("006. USUNIĘCIE USZK. BATERII AKUMULATORÓW"), std::string::npos) << shown;
  EXPECT_NE(shown.find("001. USUNIĘCIE USZK. LINII KONTROLNEJ 1"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("¨"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("ŕ"), std::string::npos) << shown;
  // ShownLine() gives code page 1250, one byte a letter: "001. " is 5 bytes and "USUNIĘCIE" 9,
  // together the 14 taken. In UTF-8 the same text would need 15.
  EXPECT_EQ(form_->RichEdit1->ShownLine(7).substr(0, 14), kelvo::Utf8ToCp1250("001. USUNIĘCIE"));

  // Another model's texts are shown as they are.
  ChooseModel(2);
  // Emptied first, so that the text compared below is just the appended line. The two bytes are
  // the ones replaced under the KELVO 7400; here they must stay.
  form_->RichEdit1->Clear();
  form_->RichEdit1->Append(kelvo::Utf8ToCp1250("¨ŕ"));
  EXPECT_EQ(form_->RichEdit1->toPlainText().toStdString(), "¨ŕ");
}

// The reception itself runs as usual without a model: the timer starts and ends, the bar fills and
// the port stays open. With model code 0, though, no report is made, and that is not treated as a
// disturbance.
TEST_F(Form1Cycle, GoodDumpWithNoModelWritesNothingAndShowsNothing) {
  const auto dump = kelvo::BuildDump({});
  Receive(dump);
  EXPECT_FALSE(fs::exists("kvzd.txt"));
  for (const char* f : {"kv7100zd.txt", "kv7200zd.txt", "kv7300zd.txt", "kv7400zd.txt"}) {
    EXPECT_FALSE(fs::exists(f)) << f;
  }
  EXPECT_EQ(form_->RichEdit1->Count(), 0);
  EXPECT_FALSE(form_->Label1->isVisible());
  EXPECT_EQ(form_->ProgressBar1->value(), 18000);
  EXPECT_TRUE(form_->ComPort1->Connected());
}

TEST_F(Form1Cycle, ShortDumpRaisesTheErrorAndWyjscieAcknowledgesIt) {
  ChooseModel(1);
  kelvo::DumpOptions options;
  options.length = 4100;
  // Written directly and not through Receive(), because the test has to look at the window between
  // the end of the read and the timeout.
  line_.Write(kelvo::BuildDump(options));
  ASSERT_TRUE(RunUntil([&] { return form_->Timer1->Enabled(); }, 2000));
  // Label17 shows how many bytes the last read brought. Waiting for 4100 makes sure the read is
  // over, so that the hidden Label1 below really says the wrong length was not yet announced.
  ASSERT_TRUE(RunUntil([&] { return form_->Label17->text() == "4100"; }, 2000));
  EXPECT_FALSE(form_->Label1->isVisible()) << "no immediate sign for a wrong length";
  ASSERT_TRUE(RunUntil([&] { return !form_->Timer1->Enabled(); }, kReceptionMs + 2000));

  EXPECT_TRUE(form_->Label1->isVisible());
  EXPECT_EQ(Utf8(form_->Label1), "ZAKŁÓCONA TRANSMISJA ");
  EXPECT_TRUE(form_->Label5->isVisible());
  EXPECT_TRUE(form_->Label12->isVisible());
  EXPECT_EQ(Utf8(form_->Label12), "I NACIŚNIJ PRZYCISK \" WYJŚCIE \"");
  EXPECT_EQ(Utf8(form_->Label5), "POCZEKAJ DO ZAKOŃCZENIA TRANSMISJI ");
  EXPECT_FALSE(form_->Label7->isVisible());
  EXPECT_FALSE(form_->Label8->isVisible());
  EXPECT_FALSE(form_->Label16->isVisible()) << "it would stand under Label12";
  EXPECT_FALSE(form_->Label14->isVisible());
  EXPECT_EQ(form_->State().transmissionError, 1);
  EXPECT_EQ(form_->ProgressBar1->value(), 0);
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_FALSE(fs::exists("kv7200zd.txt"));

  // "WYJŚCIE" with the error pending restores the three instructions.
  form_->Button1->click();
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(form_->State().transmissionError, 0);
  for (QLabel* shown : {form_->Label7, form_->Label8, form_->Label16}) {
    EXPECT_TRUE(shown->isVisible());
  }
  for (QLabel* hidden : {form_->Label5, form_->Label12, form_->Label1, form_->Label18}) {
    EXPECT_FALSE(hidden->isVisible());
  }
  // The label is visible again but stays disabled; a capture that has started greys it, and the
  // acknowledgement does not undo that.
  EXPECT_FALSE(form_->Label8->isEnabled()) << "greyed for the rest of the run";

  // Without an error pending it closes the window.
  form_->Button1->click();
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(Form1Cycle, MenuExitAcknowledgesAndRestoresTheInstructions) {
  kelvo::DumpOptions options;
  // Ten bytes are enough to start a reception and far too few for a dump, so the timeout ends in
  // the error. No model is needed for that.
  options.length = 10;
  Receive(kelvo::BuildDump(options));
  ASSERT_EQ(form_->State().transmissionError, 1);
  // The menu item follows the same two steps as the button: acknowledge while an error is pending,
  // close otherwise.
  form_->Wyj1->trigger();
  EXPECT_TRUE(form_->isVisible());
  EXPECT_TRUE(form_->Label7->isVisible());
  EXPECT_TRUE(form_->Label8->isVisible());
  EXPECT_TRUE(form_->Label16->isVisible()) << "hidden under the error guidance, shown again";
  EXPECT_FALSE(form_->Label1->isVisible());
  EXPECT_EQ(form_->State().transmissionError, 0);
  form_->Wyj1->trigger();
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(Form1Cycle, ChecksumFailureShowsTheErrorAtOnce) {
  ChooseModel(2);  // KELVO 7300: the trailer's checksum is tested
  kelvo::DumpOptions options;
  options.trailer = kelvo::TrailerKind::BadChecksum;
  line_.Write(kelvo::BuildDump(options));
  // The read is complete at 4104 bytes, trailer included, while the countdown is still running.
  // This is the moment the test needs.
  ASSERT_TRUE(RunUntil([&] { return form_->Label17->text() == "4104"; }, 3000));
  EXPECT_TRUE(form_->Timer1->Enabled()) << "the error shows before the timeout";
  EXPECT_TRUE(form_->Label1->isVisible());
  EXPECT_TRUE(form_->Label18->isVisible());
  EXPECT_TRUE(form_->Label5->isVisible());
  EXPECT_TRUE(form_->Label12->isVisible());
  // The labels are ahead of the state here: the warning is already shown, but transmissionError is
  // set when the timeout runs. Until then the button has no pending error to acknowledge.
  EXPECT_EQ(form_->State().frameComplete, 0);
  EXPECT_EQ(form_->State().transmissionError, 0);
  ASSERT_TRUE(RunUntil([&] { return !form_->Timer1->Enabled(); }, kReceptionMs + 2000));
  EXPECT_EQ(form_->State().transmissionError, 1);
  EXPECT_FALSE(fs::exists("kv7300zd.txt"));
}

TEST_F(Form1Cycle, WrongChecksumIsNotTestedForOtherModels) {
  ChooseModel(3);
  kelvo::DumpOptions options;
  // The same bad trailer as in the test before; just the chosen model differs, and the report is
  // saved.
  options.trailer = kelvo::TrailerKind::BadChecksum;
  Receive(kelvo::BuildDump(options));
  EXPECT_EQ(form_->State().transmissionError, 0);
  EXPECT_TRUE(fs::exists("kv7400zd.txt"));
}

TEST_F(Form1Cycle, BytesBeyondOneReadStartAnotherCaptureThatKeepsTheCountdown) {
  ChooseModel(0);
  kelvo::DumpOptions options;
  options.length = 4200;
  // Started before the first byte is written, so the measured time contains the whole countdown.
  QElapsedTimer clock;
  clock.start();
  line_.Write(kelvo::BuildDump(options));
  // The first read takes 4106 bytes, the second the other 94.
  ASSERT_TRUE(RunUntil([&] { return form_->Label17->text() == "94"; }, 3000));
  // A third burst later in the same reception starts a third capture.
  RunFor(400);
  // Sent about 400 ms into a reception of 1200 ms, so it falls inside the same countdown. It also
  // leaves the last read with 10 bytes, which is no complete dump, hence the error at the end.
  line_.Write(std::vector<kelvo::Byte>(10, 0x01));
  ASSERT_TRUE(RunUntil([&] { return form_->Label17->text() == "10"; }, 3000));
  ASSERT_TRUE(RunUntil([&] { return !form_->Timer1->Enabled(); }, kReceptionMs + 2000));
  // Timed from the first characters: a restarted countdown would end at least
  // 700 ms later than this.
  EXPECT_LT(clock.elapsed(), kReceptionMs + 500);
  EXPECT_GE(clock.elapsed(), kReceptionMs);
  EXPECT_EQ(form_->State().transmissionError, 1);
}

TEST_F(Form1Cycle, SecondDumpWhileTheErrorIsPendingClearsIt) {
  kelvo::DumpOptions shortDump;
  shortDump.length = 100;
  Receive(kelvo::BuildDump(shortDump));
  ASSERT_EQ(form_->State().transmissionError, 1);
  // Label1 and Label18 are hidden as soon as the new capture starts, whereas the guidance in
  // Label12 and Label5 stays. As transmissionError is 0 again, the click below closes the window
  // instead of acknowledging.
  line_.Write(kelvo::BuildDump(shortDump));
  ASSERT_TRUE(RunUntil([&] { return form_->Timer1->Enabled(); }, 2000));
  EXPECT_FALSE(form_->Label1->isVisible());
  EXPECT_FALSE(form_->Label18->isVisible());
  EXPECT_TRUE(form_->Label12->isVisible());
  EXPECT_TRUE(form_->Label5->isVisible());
  EXPECT_EQ(form_->State().transmissionError, 0);
  form_->Button1->click();  // no error pending now: closes
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(Form1Cycle, ModelChosenDuringAReceptionCutsTheReadShort) {
  ChooseModel(0);
  // Fewer bytes than a read waits for, so the read is still pending when the model changes. The
  // ASSERT on ReadPending() below makes sure there is a read to cut short.
  line_.Write(std::vector<kelvo::Byte>(2000, 0x01));
  ASSERT_TRUE(RunUntil([&] { return form_->Timer1->Enabled(); }, 2000));
  ASSERT_TRUE(form_->ComPort1->ReadPending());
  ChooseModel(1);
  EXPECT_FALSE(form_->ComPort1->ReadPending());
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_EQ(form_->State().modelCode, 2);
  // Changing the model ends the read but not the countdown. The timeout still runs, finds no
  // complete dump and reports a disturbance, now under the new model code.
  ASSERT_TRUE(RunUntil([&] { return !form_->Timer1->Enabled(); }, kReceptionMs + 2000));
  EXPECT_EQ(form_->State().transmissionError, 1) << "the cut-short capture took no effect";
  EXPECT_TRUE(form_->Label1->isVisible());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Form1Cycle, TimeoutDuringAPendingReadEndsItAndReportsTheDisturbance) {
  ChooseModel(0);
  QElapsedTimer clock;
  clock.start();
  // Bytes keep coming with no pause long enough to end the read.
  bool timedOut = false;
  // At 20 bytes every 50 ms, the 2700 ms of this loop bring about 1080 bytes, well below the 4106
  // one read can take. The read can therefore end neither by being full nor by a pause, and the
  // timeout has to end it.
  while (clock.elapsed() < kReceptionMs + 1500 && !timedOut) {
    line_.Write(std::vector<kelvo::Byte>(20, 0x01));
    RunFor(50);
    timedOut = form_->State().transmissionError == 1;
  }
  ASSERT_TRUE(timedOut);
  EXPECT_TRUE(form_->Label1->isVisible());
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_FALSE(fs::exists("kv7100zd.txt"));
}

TEST_F(Form1Cycle, DeviceGoneDuringAReadTheProgramGoesOn) {
  ChooseModel(0);
  line_.Write(std::vector<kelvo::Byte>(1000, 0x01));
  ASSERT_TRUE(RunUntil([&] { return form_->Timer1->Enabled(); }, 2000));
  // Closing the master side hangs up the line under the pending read. Removing the link then makes
  // the reopening fail, because the path no longer exists.
  line_.CloseMaster();
  fs::remove(cwd_.Path() / "panel-tty");
  ASSERT_TRUE(RunUntil([&] { return !form_->Timer1->Enabled(); }, kReceptionMs + 3000));
  EXPECT_EQ(form_->State().transmissionError, 1);
  EXPECT_TRUE(form_->Label1->isVisible());
  // Reopening the vanished device reports the serial component's error.
  ASSERT_FALSE(errors_.empty());
  // Looks at the last error, as the lost device may have caused others before the failed
  // reopening.
  EXPECT_NE(errors_.back().find("Unable to open com port (win error code: 2)"), std::string::npos)
      << errors_.back();
  EXPECT_FALSE(form_->ComPort1->Connected());
  EXPECT_TRUE(form_->Label14->isVisible());
  EXPECT_NE(Utf8(form_->Label14).find("Port zamknięty: wybierz typ centrali, aby wznowić odczyt"),
            std::string::npos);
}

TEST_F(Form1Cycle, UnwritableModelReportLeavesThePortClosedUntilAModelIsChosen) {
  ChooseModel(0);
  // A directory of the report's name makes opening it for writing fail whatever rights the user
  // has, which a read-only file would not do for root.
  fs::create_directory("kv7100zd.txt");  // cannot be opened for writing
  Receive(kelvo::BuildDump({}));
  EXPECT_FALSE(form_->ComPort1->Connected());
  EXPECT_TRUE(form_->Label14->isVisible());
  // The failure text, and that the port is closed and what to do.
  EXPECT_EQ(Utf8(form_->Label14),
            " Nie mozna otworzyc zbioru kv7100zd.txt do zapisu \n"
            "Port zamknięty: wybierz typ centrali, aby wznowić odczyt");
  // The message has two lines here; the label must still end within the window's content.
  EXPECT_LE(form_->Label14->geometry().bottom(), form_->centralWidget()->height());
  for (QLabel* n : {form_->Label9, form_->Label10, form_->Label6, form_->Label13}) {
    EXPECT_FALSE(n->isVisible());
  }
  // The bar is full and no disturbance is shown: the dump was received well, and just the saving
  // failed.
  EXPECT_EQ(form_->ProgressBar1->value(), 18000);
  EXPECT_FALSE(form_->Label1->isVisible());

  // A dump sent now finds the port closed and is not received.
  line_.Write(kelvo::BuildDump({}));
  // Time enough for a capture to start if the port were open; the timer staying off shows that
  // none did.
  RunFor(300);
  EXPECT_FALSE(form_->Timer1->Enabled());

  ChooseModel(1);
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_FALSE(form_->Label14->isVisible());
}

TEST_F(Form1Cycle, ChoosingTheSelectedModelAgainReopensAPortClosedByAFailure) {
  ChooseModel(0);
  // Clicking the selected model while the port is open changes nothing.
  form_->RadioGroup1->Item(0)->click();
  RunFor(20);
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_EQ(form_->RichEdit1->Count(), 0);

  fs::create_directory("kv7100zd.txt");
  Receive(kelvo::BuildDump({}));
  ASSERT_FALSE(form_->ComPort1->Connected());
  // The obstacle is removed before the click, so that the reception after it can write its report.
  fs::remove("kv7100zd.txt");

  form_->RadioGroup1->Item(0)->click();
  RunFor(20);
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_FALSE(form_->Label14->isVisible());
  EXPECT_EQ(form_->State().modelCode, 1);
  const auto dump = kelvo::BuildDump({});
  Receive(dump);
  EXPECT_EQ(ReadBytes("kv7100zd.txt"), ExpectedReport(dump, 1));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Form1Cycle, PortThatCannotBeOpenedIsNamedInRedUntilAPortOpens) {
  // Starts from a port that works, so that the error below comes from COM2 alone.
  form_->RadioGroup2->SetItemIndex(0);
  RunFor(20);
  // COM2 leads to a device that does not exist.
  form_->ComPort1->MapPort(QStringLiteral("COM2"),
                           QString::fromStdString((cwd_.Path() / "no-such-tty").string()));
  form_->RadioGroup2->SetItemIndex(1);
  RunFor(20);
  // Exactly one report: a failed opening must not show the same error twice.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("Unable to open com port (win error code: 2)"), std::string::npos);
  EXPECT_FALSE(form_->ComPort1->Connected());
  EXPECT_TRUE(form_->Label14->isVisible());
  EXPECT_EQ(Utf8(form_->Label14), "Port COM2 (" + (cwd_.Path() / "no-such-tty").string() +
                                      ") nie jest otwarty: brak urządzenia\n"
                                      "Port zamknięty: wybierz typ centrali, aby wznowić odczyt");
  // Another port is only taken while the port is closed; a model opens it.
  form_->RadioGroup2->SetItemIndex(2);
  RunFor(20);
  EXPECT_FALSE(form_->ComPort1->Connected());
  EXPECT_TRUE(form_->Label14->isVisible());
  // Choosing the model opens COM3, taken above while the port was closed. It leads to the test's
  // pseudo-terminal, so this opening succeeds and clears the message.
  ChooseModel(3);
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_FALSE(form_->Label14->isVisible());
}

TEST_F(Form1Cycle, NoiseOfAFewBytesStartsNoReception) {
  ChooseModel(0);
  line_.Write(std::vector<kelvo::Byte>(3, 0x5A));
  // The three bytes are read and counted in Label17, yet the countdown stays off. Waiting for the
  // count first shows that they have arrived and were passed over.
  ASSERT_TRUE(RunUntil([&] { return form_->Label17->text() == "3"; }, 2000));
  EXPECT_FALSE(form_->Timer1->Enabled());
  EXPECT_TRUE(form_->Label8->isEnabled()) << "no capture has started";
  EXPECT_EQ(form_->ProgressBar1->value(), 0);
  // The dump that follows is received whole.
  const auto dump = kelvo::BuildDump({});
  Receive(dump);
  EXPECT_EQ(ReadBytes("kv7100zd.txt"), ExpectedReport(dump, 1));
}

TEST_F(Form1Cycle, TheListGrowsWithTheWindowAndWhatIsBelowFollows) {
  // The design's size, right of the selectors' column (as wide as their
  // texts need, at least the design's 89 pixels) with the design's gap.
  const QRect list = form_->RichEdit1->geometry();
  // The list begins 7 pixels right of the selectors, whose column is at least 89 wide: left is 96
  // at the least, and more if the texts need a wider column.
  const int left = std::max(89, form_->RadioGroup1->width()) + 7;
  EXPECT_EQ(list, QRect(left, 96, 569, 265));
  const QPoint label7 = form_->Label7->pos();
  const QPoint button = form_->Button1->pos();
  const int bar = form_->ProgressBar1->y();
  const int notice = form_->Label6->y();
  // The list takes up the whole growth, 300 in width and 200 in height, so it becomes 869 by 465.
  // The bar and the notice below move down by the same 200; the instruction and the button keep
  // their places.
  form_->resize(form_->width() + 300, form_->height() + 200);
  RunFor(20);
  EXPECT_EQ(form_->RichEdit1->geometry(), QRect(left, 96, 569 + 300, 265 + 200));
  EXPECT_EQ(form_->ProgressBar1->y(), bar + 200);
  EXPECT_EQ(form_->Label6->y(), notice + 200);
  EXPECT_EQ(form_->Label7->pos(), label7);
  EXPECT_EQ(form_->Button1->pos(), button);
  EXPECT_GT(form_->ProgressBar1->y(), form_->RichEdit1->geometry().bottom());
  // Going back to the old size must give the old layout exactly, with no rounding or drift left
  // over.
  form_->resize(form_->width() - 300, form_->height() - 200);
  RunFor(20);
  EXPECT_EQ(form_->RichEdit1->geometry(), list);
  EXPECT_EQ(form_->ProgressBar1->y(), bar);
}

TEST_F(Form1Cycle, ChoosingAModelShowsItsSavedReportAsReceived) {
  ChooseModel(2);
  kelvo::DumpOptions options;
  options.events = 17;
  Receive(kelvo::BuildDump(options));
  const std::vector<std::string> received = form_->RichEdit1->Lines();
  // Two headers, 17 events and the final empty line.
  ASSERT_EQ(received.size(), 20u);

  ChooseModel(0);  // nothing saved for this one yet
  EXPECT_EQ(form_->RichEdit1->Count(), 0);
  EXPECT_EQ(form_->State().modelCode, 1);
  EXPECT_TRUE(form_->Label11->isVisible());
  // A missing report is normal for a model not yet read: the text is put into Label14, but the
  // label stays hidden.
  EXPECT_FALSE(form_->Label14->isVisible());
  EXPECT_EQ(kelvo::Utf8ToCp1250(Utf8(form_->Label14)), " nie do odczytu wej.");

  ChooseModel(2);
  // The list loaded from the file equals the one shown at reception, final empty line included.
  EXPECT_EQ(form_->RichEdit1->Lines(), received);
  for (QLabel* title : {form_->Label11, form_->Label4, form_->Label15}) {
    EXPECT_FALSE(title->isVisible());
  }
  EXPECT_TRUE(form_->Label2->isVisible());
}

TEST_F(Form1Cycle, HandEditedReportsLoadWithoutHarm) {
  const std::string longLine(250, 'x');
  // A line end at the end of the file gives one more, empty line; without it there is none. An
  // empty line in the middle is dropped, a CR without LF is removed and joins its neighbours, and
  // Ctrl-Z hides what follows. Lines are cut after 99 characters: 250 becomes 99, 99 and 52.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty line between", "A\r\nB\r\n\r\nC\r\n", {"A", "B", "C", ""}},
      {"no final line end", "A\r\nB", {"A", "B"}},
      {"ctrl-z ends the file",
       "A\r\n\x1A"
       "B\r\n",
       {"A", ""}},
      {"CR-only line ends", "AB\rCD\r", {"ABCD"}},
      {"long line",
       longLine + "\r\n",
       {std::string(99, 'x'), std::string(99, 'x'), std::string(52, 'x'), ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::test::WriteBytes("kv7400zd.txt", c.bytes);
    // Moves away first, so that choosing item 3 is a new choice that loads the file just written.
    ChooseModel(0);
    ChooseModel(3);
    EXPECT_EQ(form_->RichEdit1->Lines(), c.lines);
  }
}

TEST_F(Form1Cycle, RefusedReportFileIsNamedInRedAndNothingIsLoaded) {
  // The files are made by lambdas without captures, which convert to plain function pointers. A
  // FIFO would block a reader that simply opened it with no writer present; 2 << 20 is 2097152
  // bytes, twice the limit named in the message.
  const struct {
    const char* name;
    void (*make)();
    const char* text;
  } cases[] = {
      {"FIFO", [] { ASSERT_EQ(::mkfifo("kv7400zd.txt", 0600), 0); },
       " Zbior kv7400zd.txt nie jest zwyklym plikiem - nie wczytano"},
      {"2 MiB", [] { kelvo::test::WriteBytes("kv7400zd.txt", std::string(2 << 20, '\n')); },
       " Zbior kv7400zd.txt za duzy: 2097152 bajtow (max 1048576)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the file of the case before: mkfifo fails on an existing name, and writing into a
    // leftover FIFO would block.
    fs::remove("kv7400zd.txt");
    c.make();
    ChooseModel(0);
    ChooseModel(3);
    // The refusal concerns the file alone: the model is chosen, its title is shown and the port is
    // open for a new reception.
    EXPECT_EQ(form_->State().modelCode, 4);
    EXPECT_TRUE(form_->Label15->isVisible());
    EXPECT_EQ(form_->RichEdit1->Count(), 0);
    EXPECT_TRUE(form_->Label14->isVisible());
    EXPECT_EQ(kelvo::Utf8ToCp1250(Utf8(form_->Label14)), c.text);
    // The whole text can be read in the window.
    EXPECT_LE(form_->Label14->geometry().right(), form_->centralWidget()->width());
    EXPECT_TRUE(form_->ComPort1->Connected());
  }
  // A report that loads hides the text again.
  fs::remove("kv7400zd.txt");
  kelvo::test::WriteBytes("kv7400zd.txt", "A\r\n");
  ChooseModel(0);
  ChooseModel(3);
  EXPECT_FALSE(form_->Label14->isVisible());
  EXPECT_EQ(form_->RichEdit1->Lines(), (std::vector<std::string>{"A", ""}));
}

TEST_F(Form1Cycle, PrintMenuShowsThePrintWindowAndPrinterSetupUsesTheSharedPrinter) {
  // Declared before the print window, which refers to it, and so destroyed after it.
  PrinterLayer printer;
  int setups = 0;
  // Replaces the setup dialog by a counter, so the test needs no one to answer it and can tell
  // that the menu item reached this printer.
  printer.SetSetupDialogRunner([&](QPrinter&, QWidget*) {
    ++setups;
    return false;
  });
  TForm2 form2(*form_->RichEdit1, printer);
  form_->AttachPrinting(&form2, [&] { printer.ShowSetupDialog(form_.get()); });
  EXPECT_FALSE(form2.isVisible());

  form_->Drukuj1->trigger();
  EXPECT_TRUE(form2.isVisible());
  form2.Edit1->setText(QStringLiteral("5"));
  // Hidden and shown again rather than made anew, so the text typed into Edit1 must still be
  // there.
  form2.hide();
  form_->Drukuj1->trigger();
  EXPECT_EQ(form2.Edit1->text().toStdString(), "5") << "the fields keep their text";

  form_->Ustawieniadrukarki1->trigger();
  EXPECT_EQ(setups, 1);

  // Closing the main window ends the program, print window included.
  form_->close();
  EXPECT_FALSE(form2.isVisible());
}

}  // namespace
