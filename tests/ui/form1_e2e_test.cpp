// A whole reading as in the field: the panel simulator sends a full ring at
// 2400 baud and the program runs its real 18-second reception timeout.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>

#include <filesystem>
#include <memory>

#include "platform/com_port.h"
#include "platform/list_view.h"
#include "platform/ttimer.h"
#include "ui/Unit1.h"
#include "ui/error_box.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the form against a simulator process instead of a stub. The simulator creates a tty link,
// COM1 is pointed at it, and the test follows Timer1: enabled means a dump has begun to arrive,
// disabled again means the reading is over. Only then are the labels, the list and the written
// file checked.
TEST(Form1EndToEnd, FullRingAt2400BaudWithTheRealTimeout) {
  kelvo::test::WorkingDirectory cwd;
  std::vector<std::string> errors;
  SetErrorReporter([&](const QString& text) { errors.push_back(text.toStdString()); });

  const QString link = QString::fromStdString((cwd.Path() / "panel-tty").string());
  QProcess sim;
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start(QStringLiteral(KELVO_PANEL_SIM),
            {"--link", link, "--model", "7300", "--events", "512", "--wrap-at", "200", "--trailer",
             "good", "--after", "2", "--count", "1", "--linger", "25"});
  ASSERT_TRUE(sim.waitForStarted());
  // The link has to exist before the form is built, because COM1 is mapped to that path.
  ASSERT_TRUE(RunUntil([&] { return fs::exists(link.toStdString()); }, 5000));

  TForm1::Options options;  // the real 18 s timeout and 300 ms read pause
  options.ports[QStringLiteral("COM1")] = link;
  auto form = std::make_unique<TForm1>(options);
  form->show();
  form->RadioGroup1->SetItemIndex(2);  // KELVO 7300: the checksum is tested too

  QElapsedTimer sinceCapture;
  ASSERT_TRUE(RunUntil([&] { return form->Timer1->Enabled(); }, 10000)) << "no dump arrived";
  sinceCapture.start();
  // The limit leaves 7 seconds beyond the 18-second timeout, so a slow machine does not fail the
  // test.
  ASSERT_TRUE(RunUntil([&] { return !form->Timer1->Enabled(); }, 25000));
  const qint64 elapsed = sinceCapture.elapsed();

  EXPECT_GE(elapsed, 18000) << "the reception timeout fired early";
  EXPECT_EQ(form->Label17->text().toStdString(), "4104") << "the read did not take the whole dump";
  EXPECT_FALSE(form->Label1->isVisible());
  EXPECT_TRUE(form->Label6->isVisible());
  ASSERT_EQ(form->RichEdit1->Count(), 515);
  EXPECT_EQ(form->RichEdit1->Line(2).substr(0, 4), "512.");
  EXPECT_EQ(form->RichEdit1->Line(513).substr(0, 4), "001.");
  EXPECT_TRUE(fs::exists("kv7300zd.txt"));
  EXPECT_FALSE(fs::exists("kvzd.txt"));
  EXPECT_TRUE(form->ComPort1->Connected());
  EXPECT_TRUE(errors.empty());

  form.reset();
  // The result is not checked: a simulator still running after 5 seconds is killed when the
  // QProcess is destroyed.
  sim.waitForFinished(5000);
  SetErrorReporter({});
}

}  // namespace
