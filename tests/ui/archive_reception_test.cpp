// The window on a pseudo-terminal, archiving into a real archive (a
// temporary SQLite file, or a scratch database on pg_virtualenv's server):
// a transmission the reception takes in several reads (a dump that paused
// midway, a stream ten dumps long, two dumps back to back) is shown as
// disturbed, as ever, and every read lands in the archive as a capture of
// its own, so that `kelvo-archive show --raw` of them, joined in the order
// received, gives back every byte sent. A good dump is archived as one
// complete reading, as before. The reception runs 2 s here (18 s in the
// program), the read's 300 ms pause as in the program.

#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/reading.h"
#include "archive/archive.h"
#include "kelvo_archive_tool.h"
#include "panelring/panel_ring.h"
#include "platform/ttimer.h"
#include "ui/Unit1.h"
#include "ui/archive_link.h"
#include "ui/program.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"

namespace kelvo::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A full dump of a panel of its own (no two cases share a read's bytes).
Bytes DumpOfPanel(std::uint32_t seed) {
  PanelRing ring(121, seed);
  ring.AddEvents(300);
  return ring.Dump(true);
}

class ReceptionArchive : public test::KelvoArchiveTool {
 protected:
  static constexpr int kReceptionMs = 2000;
  static constexpr int kPauseMs = 800;  // ends a read (300 ms), well inside the reception

  void SetUp() override {
    KelvoArchiveTool::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("XDG_STATE_HOME", (dir_.Path() / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_.Path() / "data").c_str(), 1);
    TForm1::Options options;
    options.ports[QStringLiteral("COM1")] = line_.SlavePath();
    options.receptionMs = kReceptionMs;
    form_ = std::make_unique<TForm1>(options);
    form_->show();
    attached_ = std::make_unique<ArchiveAttachment>(
        AttachArchive(*form_, QString::fromStdString(location_.target)));
    ASSERT_TRUE(attached_->link);
    form_->RadioGroup1->SetItemIndex(2);  // KELVO 7300: the checksum is tested too
    RunFor(20);
  }
  void TearDown() override {
    attached_.reset();
    form_.reset();
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_DATA_HOME");
  }

  // The panel sends the parts `kPauseMs` apart (from a thread of its own,
  // since a long stream fills the terminal's buffer while the window
  // reads); the event loop runs until the reception has ended and what it
  // archived is in.
  void Receive(const std::vector<Bytes>& parts) {
    std::thread panel([&] {
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        line_.Write(parts[i]);
      }
    });
    const bool started = RunUntil([&] { return form_->Timer1->Enabled(); }, 3000);
    const bool ended = RunUntil([&] { return !form_->Timer1->Enabled(); }, kReceptionMs + 3000);
    panel.join();
    ASSERT_TRUE(started) << "no capture started";
    ASSERT_TRUE(ended) << "the reception timeout did not run";
    RunFor(20);
    attached_->link->Settle();
  }

  // The readings archived after reading `after`, in the order stored (the
  // reads of a stream may share a millisecond: their ids keep their order).
  std::vector<ReadingInfo> NewReadings(std::int64_t after) {
    std::vector<ReadingInfo> found;
    for (ReadingInfo& r : Open()->UnassignedReadings())
      if (r.id > after) found.push_back(std::move(r));
    std::sort(found.begin(), found.end(),
              [](const ReadingInfo& a, const ReadingInfo& b) { return a.id < b.id; });
    return found;
  }

  // `kelvo-archive show ID --raw` of each reading, joined.
  Bytes ShownRaw(const std::vector<ReadingInfo>& readings) {
    Bytes all;
    for (const ReadingInfo& r : readings) {
      const kelvo::test::Captured shown = Cli({"show", std::to_string(r.id), "--raw"});
      EXPECT_EQ(shown.status, 0) << shown.err;
      all.insert(all.end(), shown.out.begin(), shown.out.end());
    }
    return all;
  }

  kelvo::test::WorkingDirectory cwd_;
  PtyPair line_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<ArchiveAttachment> attached_;
};

struct BrokenUp {
  const char* name;
  std::vector<Bytes> parts;        // sent kPauseMs apart
  std::vector<std::size_t> reads;  // the bytes of each read the window took
};

TEST_P(ReceptionArchive, EveryReadOfABrokenUpTransmissionIsArchived) {
  // A good dump first: one complete reading, the report saved, as before.
  const Bytes good = DumpOfPanel(1);
  ASSERT_EQ(good.size(), 4104u);
  ASSERT_NO_FATAL_FAILURE(Receive({good}));
  EXPECT_FALSE(form_->Label1->isVisible()) << "ZAKŁÓCONA TRANSMISJA";
  EXPECT_EQ(form_->Label17->text(), QStringLiteral("4104"));
  EXPECT_TRUE(std::filesystem::exists("kv7300zd.txt"));
  std::vector<ReadingInfo> archived = NewReadings(0);
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].verdict, Verdict::Complete);
  EXPECT_EQ(archived[0].size, 4104u);
  EXPECT_EQ(archived[0].model, 7300);
  EXPECT_EQ(ShownRaw(archived), good);
  EXPECT_EQ(attached_->link->Window(), nullptr);
  std::int64_t last = archived[0].id;

  const Bytes paused = DumpOfPanel(2);
  std::vector<Bytes> tenDumps(10, DumpOfPanel(3));
  std::vector<std::size_t> tenReads(9, 4106);
  tenReads.push_back(4086);
  const std::vector<BrokenUp> cases = {
      {"a dump paused midway",
       {Bytes(paused.begin(), paused.begin() + 2000), Bytes(paused.begin() + 2000, paused.end())},
       {2000, 2104}},
      {"a stream ten dumps long", {Joined(tenDumps)}, tenReads},
      {"two dumps back to back", {Joined({DumpOfPanel(4), DumpOfPanel(5)})}, {4106, 4102}},
  };
  for (const BrokenUp& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Receive(c.parts));
    // The window's verdict stands.
    EXPECT_TRUE(form_->Label1->isVisible()) << "ZAKŁÓCONA TRANSMISJA";
    EXPECT_EQ(form_->Label17->text(), QString::number(c.reads.back()));

    archived = NewReadings(last);
    ASSERT_EQ(archived.size(), c.reads.size());
    for (std::size_t i = 0; i < archived.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(archived[i].size, c.reads[i]);
      EXPECT_NE(archived[i].verdict, Verdict::Complete);
      EXPECT_EQ(archived[i].model, 7300);
      EXPECT_EQ(archived[i].device, line_.SlavePath().toStdString());
      if (i > 0) {
        EXPECT_GE(archived[i].receivedUtc, archived[i - 1].receivedUtc);
      }
    }
    const Bytes shown = ShownRaw(archived);
    EXPECT_EQ(shown, Joined(c.parts)) << "every byte, in the order received";
    last = archived.back().id;
  }
  // The paused dump, joined again, is the panel's whole dump.
  const Reading again = DecodeDump(Joined(cases[0].parts), PanelModel::Kelvo7300);
  EXPECT_EQ(again.verdict, Verdict::Complete);
  EXPECT_EQ(again.events.size(), 300u);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReceptionArchive, test::EngineParams(), test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
