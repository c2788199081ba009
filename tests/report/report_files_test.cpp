/*
 * Checks how event reports are written to disk, read back and refused. The fixture captures a
 * generated dump into a store and runs ProduceReport in a temporary folder; the expected text is
 * computed apart, without files. A report goes first to the work file kvzd.txt, then to the file
 * of the chosen model, and after success the work file is gone, so each test looks at both files
 * and at what else lies in the folder. LoadModelReport is tested against files that are missing,
 * too large or not regular, and SaveReport must give the same result from a decoded reading as
 * ProduceReport gives from a store.
 */
#include "report/report_files.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acquisition/frame_check.h"
#include "dumpgen/dump_builder.h"
#include "report/catalogue.h"
#include "report/line_reader.h"
#include "report/report_lines.h"
#include "tmpfs_mount.h"

namespace kelvo {
namespace fs = std::filesystem;
namespace {

using test::ReadBytes;
using test::WriteBytes;

class ReportFilesTest : public ::testing::Test {
 protected:
  // Fills the store as a capture of a dump made with `options` does.
  void Capture(const DumpOptions& options) {
    ReceiveBuffer buffer;
    // A failed ASSERT here leaves only this helper; the test that called it goes on. Selector 0 is
    // passed whatever model the test reports on later.
    ASSERT_TRUE(CaptureBytes(BuildDump(options), buffer, store_, 0).frameComplete);
  }

  ReportResult Produce(int model) { return ProduceReport(store_, scratch_, listing_, model, dir_); }

  // The report text a store gives, computed apart from the files.
  std::string ReportText(int model) {
    // BuildListing reorders the store it is given, so it works on a copy and store_ stays as
    // captured for the Produce call that follows.
    TRecordStore copy = store_;
    ScratchTable scratch;
    TEventListing listing;
    BuildListing(copy, scratch, listing);
    std::string text;
    AppendReportText(text, model, listing);
    return text;
  }

  // Must stay declared before dir_, which is initialised from it: members are set up in order of
  // declaration.
  test::TempDir tmp_;
  const fs::path dir_ = tmp_.Path();
  TRecordStore store_;
  ScratchTable scratch_{};
  TEventListing listing_;
};

// Follows one small report through every output: the lines for the list, the bytes of the file and
// the lines loaded again.
TEST_F(ReportFilesTest, Kelvo7200ThreeEvents) {
  DumpOptions o;
  o.events = 3;
  o.start = {24, 3, 9, 8, 7, 6};
  Capture(o);
  const ReportResult r = Produce(2);
  ASSERT_TRUE(r.completed) << r.failureText;
  EXPECT_EQ(r.failureText, "");
  const std::string header = TEventCatalogue::ForModel(2).Header();
  const std::string col(ColumnHeader());
  const std::string t1 = TEventCatalogue::ForModel(2).Text(1);
  const std::string t2 = TEventCatalogue::ForModel(2).Text(2);
  const std::string t3 = TEventCatalogue::ForModel(2).Text(3);
  // Newest first: three events one minute apart from 08:07:06 on, so number 003 has 08:09:06.
  // Number, text and date stand side by side with nothing between them.
  const std::vector<std::string> lines = {header,
                                          col,
                                          "003" + t3 + "24.03.09/08:09:06",
                                          "002" + t2 + "24.03.09/08:08:06",
                                          "001" + t1 + "24.03.09/08:07:06",
                                          ""};
  EXPECT_EQ(r.listLines, lines);
  // The file ends with one CRLF more than the text. When read back, that second line end is
  // swallowed after the last event, and the read at the end of the data gives the single empty
  // line.
  EXPECT_EQ(ReadBytes(dir_ / "kv7200zd.txt"), header + "\r\n" + col + "\r\n" + lines[2] + "\r\n" +
                                                  lines[3] + "\r\n" + lines[4] + "\r\n\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "kvzd.txt"));
  // Choosing the model later shows exactly the same lines.
  const SavedReport saved = LoadModelReport(2, dir_);
  EXPECT_TRUE(saved.opened);
  EXPECT_EQ(saved.lines, lines);
}

TEST_F(ReportFilesTest, EveryModelWritesItsFileAndReadsBack) {
  DumpOptions o;
  o.events = 512;
  o.wrapAt = 77;
  o.lastCode = 52;
  Capture(o);
  // Kept because a report may leave the rows of a wrapped ring turned. Each model has to start
  // from the rows as received, or the order of its events could change.
  const TRecordStore received = store_;
  for (int model = 1; model <= 4; ++model) {
    SCOPED_TRACE(model);
    store_ = received;
    const std::string text = ReportText(model);
    const ReportResult r = Produce(model);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(ReadBytes(dir_ / ModelReportFileName(model)), text + "\r\n");
    // Two headers, 512 events and the final empty line. The events take indexes 2 to 513, so 2 is
    // the newest, "512", and 513 the oldest, "001".
    ASSERT_EQ(r.listLines.size(), 2u + 512u + 1u);
    EXPECT_EQ(r.listLines[2].substr(0, 3), "512");
    EXPECT_EQ(r.listLines[513].substr(0, 3), "001");
    EXPECT_EQ(LoadModelReport(model, dir_).lines, r.listLines);
    EXPECT_FALSE(fs::exists(dir_ / "kvzd.txt"));
  }
  EXPECT_EQ(ModelReportFileName(1), "kv7100zd.txt");
  EXPECT_EQ(ModelReportFileName(4), "kv7400zd.txt");
  // Code 0 stands for no model, which has no report file and so an empty name.
  EXPECT_EQ(ModelReportFileName(0), "");
}

TEST_F(ReportFilesTest, NewReportReplacesLongerOldFile) {
  // Much longer than a report of one event, so any rest of the old content would show in the
  // comparison.
  WriteBytes(dir_ / "kv7300zd.txt", std::string(100000, 'o'));
  DumpOptions o;
  o.events = 1;
  Capture(o);
  const std::string text = ReportText(3);
  ASSERT_TRUE(Produce(3).completed);
  EXPECT_EQ(ReadBytes(dir_ / "kv7300zd.txt"), text + "\r\n");
}

// Without a model the run still counts as completed, but there are no lines to show and the
// reports saved earlier stay as they are.
TEST_F(ReportFilesTest, NoModelWritesAndDeletesWorkFileOnly) {
  WriteBytes(dir_ / "kv7100zd.txt", "old\r\n");
  Capture(DumpOptions{});
  const ReportResult r = Produce(0);
  EXPECT_TRUE(r.completed);
  EXPECT_TRUE(r.listLines.empty());
  EXPECT_FALSE(fs::exists(dir_ / "kvzd.txt"));
  EXPECT_EQ(ReadBytes(dir_ / "kv7100zd.txt"), "old\r\n");
  // Lists the whole folder, so a leftover file under any other name would be found too.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"kv7100zd.txt"});
}

// Nothing is captured, so the store is still in its initial, empty state.
TEST_F(ReportFilesTest, EmptyRingGivesHeadersAndFinalEmptyLine) {
  const ReportResult r = Produce(1);
  ASSERT_TRUE(r.completed);
  EXPECT_EQ(r.listLines, (std::vector<std::string>{TEventCatalogue::ForModel(1).Header(),
                                                   std::string(ColumnHeader()), ""}));
}

// A way to make a report file impossible to write; the name only labels failures.
struct Blocker {
  const char* name;
  // Makes `path` a file that cannot be opened (or written) for writing.
  void (*block)(const fs::path& path);
};

void MakeDirectory(const fs::path& p) {
  fs::create_directory(p);
}
// A link in place of a file is replaced, not written through (see the link
// cases below), so only a folder blocks a file here; a full disk has its own
// tests on a real tmpfs.
const Blocker kBlockers[] = {{"directory", MakeDirectory}};

// The model file comes second, so when it fails the work file is already complete. The text says
// in Polish that the named file cannot be opened for writing; its leading and trailing spaces are
// part of what is expected.
TEST_F(ReportFilesTest, ModelFileThatCannotBeWrittenStopsReport) {
  for (const Blocker& b : kBlockers) {
    SCOPED_TRACE(b.name);
    for (int model = 1; model <= 4; ++model) {
      SCOPED_TRACE(model);
      // Clears the blocked file and the work file left by the round before, which would otherwise
      // hide whether this round wrote its own.
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      const fs::path modelFile = dir_ / ModelReportFileName(model);
      b.block(modelFile);
      Capture(DumpOptions{});
      const std::string text = ReportText(model);
      const ReportResult r = Produce(model);
      EXPECT_FALSE(r.completed);
      EXPECT_EQ(r.failureText,
                " Nie mozna otworzyc zbioru " + ModelReportFileName(model) + " do zapisu ");
      EXPECT_TRUE(r.listLines.empty());
      // The work file stays on disk as written.
      EXPECT_EQ(ReadBytes(dir_ / "kvzd.txt"), text);
    }
  }
}

// The work file comes first, so when it fails the earlier model report must not have been touched.
TEST_F(ReportFilesTest, WorkFileThatCannotBeWrittenStopsReport) {
  for (const Blocker& b : kBlockers) {
    SCOPED_TRACE(b.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    WriteBytes(dir_ / "kv7400zd.txt", "previous\r\n");
    b.block(dir_ / "kvzd.txt");
    Capture(DumpOptions{});
    const ReportResult r = Produce(4);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.failureText, " W RS nie mozna otworzyc zbioru kvzd.txt");
    EXPECT_TRUE(r.listLines.empty());
    EXPECT_EQ(ReadBytes(dir_ / "kv7400zd.txt"), "previous\r\n");
  }
}

// The failed run leaves kvzd.txt behind. The next run has to replace it, finish and delete it,
// without any clearing in between.
TEST_F(ReportFilesTest, FilesAreClosedAfterFailureSoNextReportSucceeds) {
  fs::create_directory(dir_ / "kv7100zd.txt");
  Capture(DumpOptions{});
  EXPECT_FALSE(Produce(1).completed);
  fs::remove(dir_ / "kv7100zd.txt");
  Capture(DumpOptions{});
  const ReportResult r = Produce(1);
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(fs::exists(dir_ / "kvzd.txt"));
}

// A missing file, a folder and model 0 all count as not opened. An empty file does open, and gives
// one empty line.
TEST_F(ReportFilesTest, LoadModelReport) {
  EXPECT_FALSE(LoadModelReport(3, dir_).opened);  // no reading saved yet
  fs::create_directory(dir_ / "kv7200zd.txt");
  EXPECT_FALSE(LoadModelReport(2, dir_).opened);
  EXPECT_FALSE(LoadModelReport(0, dir_).opened);
  // The empty line in the middle is lost on loading, as the line reader swallows one LF straight
  // after a line's own.
  WriteBytes(dir_ / "kv7100zd.txt", "A\r\n\r\nB\r\n");
  const SavedReport saved = LoadModelReport(1, dir_);
  EXPECT_TRUE(saved.opened);
  EXPECT_EQ(saved.lines, (std::vector<std::string>{"A", "B", ""}));
  WriteBytes(dir_ / "kv7400zd.txt", "");
  EXPECT_EQ(LoadModelReport(4, dir_).lines, std::vector<std::string>{""});
}

// Sorted because a directory iterator gives the names in no fixed order.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Goes through two stages of a full disk: first the work file fits but the model file does not,
// then not even the work file fits. The saved report has to survive both.
TEST_F(ReportFilesTest, FullDiskKeepsPreviousModelFileByteForByte) {
  KELVO_MOUNT_TMPFS_OR_SKIP(disk, "64k");
  const fs::path dir = disk.Path();
  DumpOptions small;
  small.events = 2;
  Capture(small);
  // Saves a small report of two events, which takes the place of the earlier reading that must not
  // be lost.
  ASSERT_TRUE(ProduceReport(store_, scratch_, listing_, 3, dir).completed);
  const std::string previous = ReadBytes(dir / "kv7300zd.txt");
  ASSERT_FALSE(previous.empty());

  // A full ring: the work file (about 46 KB) still fits, the model file
  // beside it does not.
  DumpOptions full;
  full.events = 512;
  Capture(full);
  const std::string text = ReportText(3);
  // These two checks guard the setup: one copy of the text has to fit and two must not. If the
  // report or the mount size changes, they fail here and not in the results below. With about 46
  // KB, two copies need some 92 KB of a 64 KB disk.
  ASSERT_LT(text.size(), disk.FreeBytes());
  ASSERT_GT(2 * text.size(), disk.FreeBytes());
  const ReportResult r = ProduceReport(store_, scratch_, listing_, 3, dir);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.failureText, " Nie mozna otworzyc zbioru kv7300zd.txt do zapisu ");
  EXPECT_TRUE(r.listLines.empty());
  EXPECT_EQ(ReadBytes(dir / "kv7300zd.txt"), previous);
  EXPECT_EQ(ReadBytes(dir / "kvzd.txt"), text);
  // The failed write of the model file must leave no partial file under another name either.
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"kv7300zd.txt", "kvzd.txt"}));
  // The previous report still loads as it was saved.
  EXPECT_EQ(LoadModelReport(3, dir).lines, ReadAllLines(previous));

  // No room even for the work file: nothing changes but the failure text,
  // which names the report file the technician knows, not the work file.
  fs::remove(dir / "kvzd.txt");
  // Leaves 4096 bytes free, enough to begin a file but far too little for the text, so the failure
  // comes while writing.
  WriteBytes(dir / "filler", std::string(disk.FreeBytes() - 4096, 'f'));
  Capture(full);
  const ReportResult r2 = ProduceReport(store_, scratch_, listing_, 3, dir);
  EXPECT_FALSE(r2.completed);
  EXPECT_EQ(r2.failureText, " W RS nie mozna otworzyc zbioru kv7300zd.txt");
  EXPECT_EQ(ReadBytes(dir / "kv7300zd.txt"), previous);
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"filler", "kv7300zd.txt"}));
}

// A symbolic link laid in place of one of the report files, and where it points.
struct ReportLinkCase {
  const char* name;
  const char* link;    // file name in the work folder
  const char* target;  // "@" + name: that file in the outside folder
};

// "precious" exists outside and would be overwritten through the link, "absent" would be created
// by it, and /dev/full would refuse every write. A completed report therefore shows that the link
// was not followed.
const ReportLinkCase kLinkCases[] = {
    {"work file to outside file", "kvzd.txt", "@precious"},
    {"model file to outside file", "kv7300zd.txt", "@precious"},
    {"model file to missing outside file", "kv7300zd.txt", "@absent"},
    {"work file to missing outside file", "kvzd.txt", "@absent"},
    {"model file to /dev/full", "kv7300zd.txt", "/dev/full"},
};

TEST_F(ReportFilesTest, LinksInPlaceOfFilesAreReplacedNeverFollowed) {
  test::TempDir outside;
  for (const ReportLinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    // Both folders are made anew, so that neither a link nor a file written by one case reaches
    // the next.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::remove_all(outside.Path());
    fs::create_directory(outside.Path());
    WriteBytes(outside.Path() / "precious", "keep me");
    const std::string target = c.target;
    // A target such as "@precious" becomes the file precious in the outside folder; others are
    // used as they stand. The target need not exist for the link to be made.
    fs::create_symlink(target[0] == '@' ? outside.Path() / target.substr(1) : fs::path(target),
                       dir_ / c.link);
    DumpOptions o;
    o.events = 5;
    Capture(o);
    const std::string text = ReportText(3);
    const ReportResult r = Produce(3);
    EXPECT_TRUE(r.completed) << r.failureText;
    EXPECT_EQ(ReadBytes(dir_ / "kv7300zd.txt"), text + "\r\n");
    // symlink_status looks at the entry itself. Plain status would follow a link and accept one
    // that points to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "kv7300zd.txt")));
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"kv7300zd.txt"});
    EXPECT_EQ(Entries(outside.Path()), std::vector<std::string>{"precious"});
    EXPECT_EQ(ReadBytes(outside.Path() / "precious"), "keep me");
  }
}

// Something in place of a report file that LoadModelReport must not load, with the text it has to
// give.
struct RefusedReportCase {
  const char* name;
  void (*make)(const fs::path& path);
  std::string text;  // failure text; empty: a missing file
};

void PrintTo(const RefusedReportCase& c, std::ostream* os) {
  *os << c.name;
}

// The texts say in Polish that the file is not a regular one, or that it is too large. The limit
// is 1048576 bytes: 2 << 20 gives 2097152, and (1 << 20) + 1 is the smallest size refused. A plain
// open of the FIFO for reading would wait for a writer, so a load that did not refuse it first
// would hang the test.
const RefusedReportCase kRefusedCases[] = {
    {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     " Zbior kv7300zd.txt nie jest zwyklym plikiem - nie wczytano"},
    {"Folder", [](const fs::path& p) { fs::create_directory(p); },
     " Zbior kv7300zd.txt nie jest zwyklym plikiem - nie wczytano"},
    {"LinkToReport",
     [](const fs::path& p) {
       // The target is a small file of ordinary lines, so the link itself is the only ground for
       // refusing it.
       WriteBytes(p.parent_path() / "elsewhere.txt", "A\r\n");
       fs::create_symlink(p.parent_path() / "elsewhere.txt", p);
     },
     " Zbior kv7300zd.txt nie jest zwyklym plikiem - nie wczytano"},
    {"TwoMebibytesOfBlankLines",
     [](const fs::path& p) { WriteBytes(p, std::string(2 << 20, '\n')); },
     " Zbior kv7300zd.txt za duzy: 2097152 bajtow (max 1048576)"},
    {"OneByteOverLimit", [](const fs::path& p) { WriteBytes(p, std::string((1 << 20) + 1, 'x')); },
     " Zbior kv7300zd.txt za duzy: 1048577 bajtow (max 1048576)"},
    {"Missing", [](const fs::path&) {}, ""},
};

class RefusedReportTest : public ::testing::TestWithParam<RefusedReportCase> {};

// A missing file also counts as not opened, but with an empty text; that is how a caller tells
// "nothing saved yet" from a refused file.
TEST_P(RefusedReportTest, RefusedAtOnceWithTextNamingFile) {
  const RefusedReportCase& c = GetParam();
  test::TempDir dir;
  c.make(dir.Path() / "kv7300zd.txt");
  const SavedReport saved = LoadModelReport(3, dir.Path());
  EXPECT_FALSE(saved.opened);
  EXPECT_TRUE(saved.lines.empty());
  EXPECT_EQ(saved.failureText, c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedReportTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The other side of OneByteOverLimit: the limit itself is still accepted. The 1048576 line feeds
// give 524288 empty lines and the final one, 524289 in all.
TEST(LoadModelReportLimit, FileOfExactlyOneMebibyteLoads) {
  test::TempDir dir;
  WriteBytes(dir.Path() / "kv7100zd.txt", std::string(1 << 20, '\n'));
  const SavedReport saved = LoadModelReport(1, dir.Path());
  EXPECT_TRUE(saved.opened);
  EXPECT_EQ(saved.failureText, "");
  // Each pair of line feeds is one empty line, plus the final empty read.
  EXPECT_EQ(saved.lines.size(), (1u << 19) + 1);
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// Saving a reading leaves the same files, bytes and list lines as the report
// of the same bytes through the store, for every model and ring shape; its
// failures name the same file.
TEST(SaveReport, SameFilesAndBytesAsTheStoreReport) {
  struct Shape {
    int events, wrapAt;
    TrailerKind trailer;
  };
  for (const PanelModel model : kAllPanelModels) {
    for (const Shape shape :
         {Shape{0, -1, TrailerKind::None}, Shape{3, -1, TrailerKind::None},
          Shape{512, 200, TrailerKind::GoodChecksum}, Shape{300, 511, TrailerKind::Zero}}) {
      SCOPED_TRACE(std::string(Traits(model).name) + " events " + std::to_string(shape.events));
      DumpOptions options;
      options.events = shape.events;
      options.wrapAt = shape.wrapAt;
      options.trailer = shape.trailer;
      // An event code is one byte, so the last code is held to 255 even if the model table gives a
      // larger one.
      options.lastCode = std::min(Traits(model).lastEventCode, 255);
      const auto dump = BuildDump(options);

      // Both ways write under the same file names, so each needs its own folder.
      test::TempDir byStore, byReading;
      ReceiveBuffer buffer;
      TRecordStore store;
      ScratchTable scratch{};
      TEventListing listing;
      CaptureBytes(dump, buffer, store, SelectorIndex(model));
      const ReportResult expected =
          ProduceReport(store, scratch, listing, Traits(model).code, byStore.Path());
      // Takes the dump itself, not the store, which the report before it may have reordered.
      const ReportResult saved = SaveReport(DecodeDump(dump, model), byReading.Path());
      ASSERT_TRUE(saved.completed);
      EXPECT_EQ(saved.listLines, expected.listLines);
      EXPECT_EQ(saved.savedFiles,
                std::vector<std::string>{std::string(Traits(model).reportFileName)});
      const std::string name(Traits(model).reportFileName);
      EXPECT_EQ(ReadBytes(byReading.Path() / name), ReadBytes(byStore.Path() / name));
      EXPECT_FALSE(fs::exists(byReading.Path() / kWorkFileName));
    }
  }

  // Failures: a folder in place of the work file or of the model file.
  const auto dump = BuildDump({});
  // The work file and the model file have different failure texts, so each is blocked in turn.
  for (const char* blocked : {"kvzd.txt", "kv7200zd.txt"}) {
    test::TempDir dir;
    fs::create_directory(dir.Path() / blocked);
    const ReportResult r = SaveReport(DecodeDump(dump, PanelModel::Kelvo7200), dir.Path());
    EXPECT_FALSE(r.completed);
    // An empty list is required only when the work file fails; with the model file blocked, the
    // lines are left unchecked.
    EXPECT_TRUE(r.listLines.empty() || std::string(blocked) == "kv7200zd.txt");
    EXPECT_EQ(r.failureText, std::string(blocked) == "kvzd.txt"
                                 ? " W RS nie mozna otworzyc zbioru kvzd.txt"
                                 : " Nie mozna otworzyc zbioru kv7200zd.txt do zapisu ");
  }
  // A full disk with room for the work file only keeps the previous model
  // file byte for byte.
  {
    test::TmpfsMount disk("64k");
    // An if and not a skip: where the disk cannot be mounted, the checks further down still have
    // to run.
    if (disk.Mounted()) {
      DumpOptions small;
      small.events = 2;
      // Puts a saved report in place first, so there is something to keep when the full ring no
      // longer fits twice.
      ASSERT_TRUE(
          SaveReport(DecodeDump(BuildDump(small), PanelModel::Kelvo7300), disk.Path()).completed);
      const std::string previous = ReadBytes(disk.Path() / "kv7300zd.txt");
      DumpOptions full;
      full.events = 512;
      const ReportResult r =
          SaveReport(DecodeDump(BuildDump(full), PanelModel::Kelvo7300), disk.Path());
      EXPECT_FALSE(r.completed);
      EXPECT_EQ(r.failureText, " Nie mozna otworzyc zbioru kv7300zd.txt do zapisu ");
      EXPECT_EQ(ReadBytes(disk.Path() / "kv7300zd.txt"), previous);
      EXPECT_TRUE(fs::exists(disk.Path() / "kvzd.txt")) << "the work file stays, as before";
    }
  }
  // A full disk, for each model: the text names that model's report file.
  {
    test::TmpfsMount disk("64k");
    if (disk.Mounted()) {
      // Takes all the free space, so the work file cannot be written for any model. The expected
      // text still names the model's report file, unlike the case of a folder in place of
      // kvzd.txt.
      WriteBytes(disk.Path() / "filler", std::string(disk.FreeBytes(), 'f'));
      for (const PanelModel model : kAllPanelModels) {
        const ReportResult r = SaveReport(DecodeDump(dump, model), disk.Path());
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(r.failureText,
                  " W RS nie mozna otworzyc zbioru " + std::string(Traits(model).reportFileName));
      }
      // Checked after all models have failed, so an unfinished file from any one of them would
      // show.
      EXPECT_EQ(Entries(disk.Path()), std::vector<std::string>{"filler"});
    }
  }
  // Without a model only the work file is written, then removed.
  test::TempDir none;
  // No model means success with nothing saved; the empty folder shows that the work file is gone
  // as well.
  const ReportResult r = SaveReport(DecodeDump(dump, std::nullopt), none.Path());
  EXPECT_TRUE(r.completed);
  EXPECT_TRUE(r.savedFiles.empty());
  EXPECT_TRUE(fs::is_empty(none.Path()));
}

}  // namespace
}  // namespace kelvo
