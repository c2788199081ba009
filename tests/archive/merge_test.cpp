// Merging panels, the log of changes and undoing a merge, on both engines:
// through kelvo-archive (merge, unmerge, log, rename onto a panel of the
// same model) and through the archive interface.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "kelvo_archive_tool.h"
#include "panelring/panel_ring.h"

namespace kelvo::archive {
namespace {

using test::KelvoArchiveTool;

const std::string kRight = "Hala B; \"magazyn\" -- Łódź";
const std::string kTypo = "Hala b; \"magazyn\" -- Łódź";

class MergeTest : public KelvoArchiveTool {
 protected:
  void SetUp() override {
    KelvoArchiveTool::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // One panel read five times; the third reading was filed under a typo.
    PanelRing ring(121, 41);
    for (int i = 0; i < 5; ++i) {
      ring.AddEvents(i == 3 ? 700 : 60 + 10 * i);  // the fourth after an overflow
      dumps_.push_back(Dump("dump" + std::to_string(i) + ".bin", ring.Dump()));
    }
    PanelRing other(52, 42);
    other.AddEvents(30);
    otherDump_ = Dump("other.bin", other.Dump());
  }

  static std::string Received(int i) { return "2026-03-0" + std::to_string(i + 1) + "T08:00:00Z"; }

  // kelvo-archive on another archive (a second file or database).
  kelvo::test::Captured CliOn(const std::string& target, std::vector<std::string> args) {
    args.insert(args.begin(), {KELVO_ARCHIVE_PROGRAM, "--archive", target});
    return kelvo::test::RunCaptured(args, dir_.Path());
  }

  // Imports the dumps one by one into `panels[i]`, in order, on `target`.
  void ImportInto(const std::string& target, const std::vector<std::string>& panels) {
    for (std::size_t i = 0; i < dumps_.size(); ++i) {
      const auto r = CliOn(target, {"import", "--model", "7300", "--panel", panels[i], "--received",
                                    Received(static_cast<int>(i)), dumps_[i]});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }

  std::string HistoryJson(const std::string& panel) {
    const auto r = Cli({"history", panel, "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  nlohmann::json Log() {
    const auto r = Cli({"log", "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }

  std::vector<std::string> dumps_;
  std::string otherDump_;
};

const std::vector<std::string> kFiled = {kRight, kRight, kTypo, kRight, kRight};

TEST_P(MergeTest, MergeMovesEveryReadingAndTheHistoryIsAsIfImportedIntoOnePanel) {
  ImportInto(location_.target, kFiled);
  // The same readings, in the same order, imported into one panel from the
  // start (the same reading ids) on another archive.
  std::unique_ptr<test::ScratchDatabase> second;
  std::string whole = (dir_.Path() / "whole.sqlite").string();
  if (GetParam() == Engine::Postgresql) {
    second = std::make_unique<test::ScratchDatabase>();
    ASSERT_TRUE(second->Created());
    whole = second->Uri();
  }
  ImportInto(whole, std::vector<std::string>(dumps_.size(), kRight));
  const auto expected = CliOn(whole, {"history", kRight, "--format", "json"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_NE(HistoryJson(kRight), expected.out);  // the typo's reading is missing

  const auto merged = Cli({"merge", kTypo, kRight});
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.out.find("1 reading moved"), std::string::npos) << merged.out;
  EXPECT_NE(merged.out.find("unmerge"), std::string::npos) << merged.out;

  EXPECT_EQ(HistoryJson(kRight), expected.out);
  auto archive = Open();
  EXPECT_EQ(archive->Readings(kRight).size(), dumps_.size());
  EXPECT_TRUE(archive->Readings(kTypo).empty());
  // The emptied panel is kept, but listed nowhere.
  const auto typo = archive->FindPanel(kTypo);
  ASSERT_TRUE(typo);
  EXPECT_EQ(typo->readings, 0);
  EXPECT_EQ(typo->events, 0);
  for (const PanelInfo& p : archive->Panels()) EXPECT_NE(p.name, kTypo);
  const auto panels = Cli({"panels"});
  EXPECT_EQ(panels.out.find("Hala b"), std::string::npos) << panels.out;
  const auto history = archive->History(kTypo);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->events.empty());
  EXPECT_TRUE(history->gaps.empty());
}

TEST_P(MergeTest, UnmergeRestoresBothHistoriesByteForByte) {
  ImportInto(location_.target, kFiled);
  const std::string right = HistoryJson(kRight), typo = HistoryJson(kTypo);
  const auto readingsBefore = Cli({"readings"});

  ASSERT_EQ(Cli({"merge", kTypo, kRight}).status, 0);
  const nlohmann::json log = Log();
  ASSERT_EQ(log[0]["action"], "merge");
  const std::int64_t merge = log[0]["id"];
  ASSERT_NE(HistoryJson(kRight), right);

  const auto undone = Cli({"unmerge", std::to_string(merge)});
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_NE(undone.out.find("1 reading moved"), std::string::npos) << undone.out;
  EXPECT_EQ(HistoryJson(kRight), right);
  EXPECT_EQ(HistoryJson(kTypo), typo);
  EXPECT_EQ(Cli({"readings"}).out, readingsBefore.out);

  // Merged again and undone again: each merge is a change of its own.
  ASSERT_EQ(Cli({"merge", kTypo, kRight}).status, 0);
  const std::int64_t again = Log()[0]["id"];
  EXPECT_GT(again, merge);
  ASSERT_EQ(Cli({"unmerge", std::to_string(again)}).status, 0);
  EXPECT_EQ(HistoryJson(kRight), right);
  EXPECT_EQ(HistoryJson(kTypo), typo);
}

TEST_P(MergeTest, LogListsAssignRenameMergeAndUnmergeNewestFirst) {
  ImportInto(location_.target, kFiled);
  // A reading stored unassigned, then assigned by hand.
  const auto loose = Cli({"import", "--model", "7100", "--received", Received(6), otherDump_});
  ASSERT_EQ(loose.status, 0) << loose.err;
  const std::int64_t looseId = Open()->Readings().back().id;
  ASSERT_EQ(Cli({"assign", std::to_string(looseId), "--panel", "Apteka"}).status, 0);
  ASSERT_EQ(Cli({"rename", "Apteka", "Apteka „Pod Różą”"}).status, 0);
  ASSERT_EQ(Cli({"merge", kTypo, kRight}).status, 0);
  const std::int64_t merge = Log()[0]["id"];
  ASSERT_EQ(Cli({"unmerge", std::to_string(merge)}).status, 0);

  const nlohmann::json log = Log();
  // 5 imports into panels, 1 assign, 1 rename, 1 merge, 1 unmerge.
  ASSERT_EQ(log.size(), 9u) << log.dump(1);
  for (std::size_t i = 1; i < log.size(); ++i)
    EXPECT_GT(log[i - 1]["id"].get<std::int64_t>(), log[i]["id"].get<std::int64_t>());
  EXPECT_EQ(log[0]["action"], "unmerge");
  EXPECT_EQ(log[0]["from"], kRight);
  EXPECT_EQ(log[0]["into"], kTypo);
  EXPECT_EQ(log[0]["undoes"], merge);
  EXPECT_EQ(log[0]["readings"], 1);
  EXPECT_EQ(log[1]["action"], "merge");
  EXPECT_EQ(log[1]["id"], merge);
  EXPECT_EQ(log[1]["from"], kTypo);
  EXPECT_EQ(log[1]["into"], kRight);
  EXPECT_EQ(log[1]["undone_by"], log[0]["id"]);
  EXPECT_EQ(log[2]["action"], "rename");
  EXPECT_EQ(log[2]["from"], "Apteka");
  EXPECT_EQ(log[2]["into"], "Apteka „Pod Różą”");
  EXPECT_EQ(log[3]["action"], "assign");
  EXPECT_EQ(log[3]["reading"], looseId);
  EXPECT_TRUE(log[3]["from"].is_null());
  EXPECT_EQ(log[3]["into"], "Apteka");
  // Made by this computer and program; an import's with its dump file.
  for (const auto& change : log) {
    EXPECT_FALSE(change["host"].get<std::string>().empty());
    EXPECT_NE(change["program_version"].get<std::string>().find("kelvo-archive"),
              std::string::npos);
    EXPECT_NE(change["at_utc"].get<std::string>().find('Z'), std::string::npos);
  }
  EXPECT_EQ(log[3]["device"], "");
  EXPECT_EQ(log[8]["action"], "assign");
  EXPECT_EQ(log[8]["into"], kRight);
  EXPECT_EQ(log[8]["device"], dumps_[0]);

  // Text: one line a change, with its id first.
  const auto text = Cli({"log"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 9);
  EXPECT_EQ(text.out.rfind(std::to_string(log[0]["id"].get<std::int64_t>()) + "  ", 0), 0u)
      << text.out;
  EXPECT_NE(text.out.find("  unmerge  "), std::string::npos);
  EXPECT_NE(text.out.find("  merge  \"" + kTypo + "\" -> \"" + kRight + "\", 1 reading"),
            std::string::npos)
      << text.out;
}

TEST_P(MergeTest, RefusalsSayWhyAndChangeNothing) {
  ImportInto(location_.target, kFiled);
  ASSERT_EQ(
      Cli({"import", "--model", "7100", "--panel", "Apteka", "--received", Received(6), otherDump_})
          .status,
      0);
  const std::string right = HistoryJson(kRight), typo = HistoryJson(kTypo);
  const std::size_t changes = Log().size();
  const auto expectRefused = [&](std::vector<std::string> args, const std::string& says) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    const auto r = Cli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  };
  // rename onto a panel of the same model names the merge.
  expectRefused({"rename", kTypo, kRight}, "kelvo-archive merge '" + kTypo + "' '" + kRight + "'");
  expectRefused({"rename", "Apteka", kRight}, "another model (KELVO 7300)");
  expectRefused({"merge", "Apteka", kRight}, "only panels of one model can be merged");
  expectRefused({"merge", "Nieznany", kRight}, "there is no panel \"Nieznany\"");
  expectRefused({"merge", kTypo, "Nieznany"}, "there is no panel \"Nieznany\"");
  expectRefused({"merge", kRight, kRight}, "cannot be merged into itself");
  expectRefused({"unmerge", "999"}, "there is no change 999");
  const std::int64_t assign = Log()[0]["id"];
  expectRefused({"unmerge", std::to_string(assign)}, "is an assign, not a merge");
  EXPECT_EQ(HistoryJson(kRight), right);
  EXPECT_EQ(HistoryJson(kTypo), typo);
  EXPECT_EQ(Log().size(), changes);

  // A merge undone twice.
  ASSERT_EQ(Cli({"merge", kTypo, kRight}).status, 0);
  const std::int64_t merge = Log()[0]["id"];
  ASSERT_EQ(Cli({"unmerge", std::to_string(merge)}).status, 0);
  expectRefused({"unmerge", std::to_string(merge)}, "was undone already");
  // An emptied panel has nothing to merge.
  ASSERT_EQ(Cli({"merge", kTypo, kRight}).status, 0);
  expectRefused({"merge", kTypo, kRight}, "has no readings");

  // A reading the merge moved has been moved on since: the merge cannot be
  // undone until it is back.
  const std::int64_t second = Log()[0]["id"];
  const std::int64_t typoReading = Open()->Readings()[2].id;
  ASSERT_EQ(Cli({"assign", std::to_string(typoReading), "--panel", "Hala C"}).status, 0);
  expectRefused({"unmerge", std::to_string(second)}, "have been moved again since");
  expectRefused({"unmerge", std::to_string(second)}, "is in panel \"Hala C\"");
  ASSERT_EQ(Cli({"assign", std::to_string(typoReading), "--panel", kRight}).status, 0);
  EXPECT_EQ(Cli({"unmerge", std::to_string(second)}).status, 0);
  EXPECT_EQ(HistoryJson(kRight), right);
  EXPECT_EQ(HistoryJson(kTypo), typo);
}

// A merge that fails halfway (the database refuses its list of readings
// moved, after the first reading has moved) leaves the archive as it was.
TEST_P(MergeTest, AMergeIsOneTransaction) {
  ImportInto(location_.target, kFiled);
  const std::string right = HistoryJson(kRight), typo = HistoryJson(kTypo);
  const std::size_t changes = Log().size();
  const auto trigger =
      GetParam() == Engine::Sqlite
          ? Sql("CREATE TRIGGER refuse BEFORE INSERT ON change_log_readings BEGIN "
                "SELECT RAISE(ABORT, 'refused by the test'); END;")
          : Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
                "EXCEPTION 'refused by the test'; END $$; CREATE TRIGGER refuse BEFORE INSERT ON "
                "change_log_readings FOR EACH ROW EXECUTE FUNCTION refuse();");
  ASSERT_EQ(trigger.status, 0) << trigger.err;
  const auto failed = Cli({"merge", kTypo, kRight});
  EXPECT_EQ(failed.status, 2) << failed.err;
  EXPECT_NE(failed.err.find("refused by the test"), std::string::npos) << failed.err;
  EXPECT_EQ(HistoryJson(kRight), right);
  EXPECT_EQ(HistoryJson(kTypo), typo);
  EXPECT_EQ(Log().size(), changes);
  EXPECT_EQ(Open()->Readings(kTypo).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, MergeTest, test::EngineParams(), test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
