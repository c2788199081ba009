// Runs the built kelvo-decode on dumps in a temporary directory.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acquisition/frame_check.h"
#include "common/codepage.h"
#include "common/pty.h"
#include "common/version.h"
#include "dumpgen/dump_builder.h"
#include "report/report_files.h"
#include "report/report_lines.h"
#include "test_files.h"
#include "tmpfs_mount.h"

// Runs the built kelvo-decode as a child process and compares its output with the report that the
// program's own capture and report code makes in this process from the same bytes. Dump writes the
// input file, ModelFileOf produces the reference, and Run or RunOnTerminal starts the tool with
// its standard output on a file or on a terminal, because the output form differs between the two.
// Status 0 stands for success, 1 for a rejected frame and 2 for usage and file errors. The failure
// tests also check that earlier output survives and that no stray files remain.
extern char** environ;

namespace kelvo {
namespace fs = std::filesystem;
namespace {

using test::ReadBytes;
using test::WriteBytes;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

class KelvoDecodeTest : public ::testing::Test {
 protected:
  // Runs the tool with `args` (paths in the temporary directory need no
  // quoting) and collects its exit status, standard output and error.
  RunResult Run(const std::string& args) {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const std::string command =
        std::string(KELVO_DECODE) + " " + args + " >" + out.string() + " 2>" + err.string();
    const int raw = std::system(command.c_str());
    // Both files are read only after system() has returned, when the tool has finished writing.
    // They are then removed, so tests that list dir_ see just the dump and what the tool left.
    RunResult run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadBytes(out), ReadBytes(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
  }

  // Runs the tool with its standard output on a real terminal (a raw
  // pseudo-terminal, so the bytes arrive as written) and returns what it wrote.
  RunResult RunOnTerminal(std::vector<std::string> args) {
    const kelvo::PseudoTerminal pty = kelvo::OpenPseudoTerminal();
    EXPECT_TRUE(pty.Ok()) << pty.ErrorText();
    const int master = pty.master;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test. O_CLOEXEC
    // closes this descriptor in the tool, which then holds the terminal only as its standard
    // output, so the terminal hangs up when the tool ends.
    const int s = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);

    const fs::path err = dir_ / "stderr";
    args.insert(args.begin(), KELVO_DECODE);
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, so `args` must not change from here until the
    // tool is started.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, s, STDOUT_FILENO);
    // Error output goes to a file, so that messages cannot mix with the bytes read from the
    // terminal.
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(s);

    // Read until the terminal hangs up (the tool ended and closed it).
    std::string out;
    char buf[4096];
    // Reading has to happen while the tool runs: a terminal buffers only a little, and a tool
    // writing a long report would block for good if the test waited for its exit first.
    while (true) {
      pollfd p{master, POLLIN, 0};
      // The five seconds apply to each wait, not to the whole run; a longer silence ends the
      // reading.
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::read(master, buf, sizeof buf);
      // On Linux, reading the master after the other side has closed fails with EIO, so a negative
      // result is the normal end here.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ::close(master);
    RunResult run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out, ReadBytes(err)};
    fs::remove(err);
    return run;
  }

  // A second dump with the same name replaces the first, which the loops over lengths rely on.
  fs::path Dump(const std::vector<Byte>& bytes, const std::string& name = "dump.bin") {
    WriteBytes(dir_ / name, bytes);
    return dir_ / name;
  }

  // What the program saves as the model report file for this dump.
  std::string ModelFileOf(const std::vector<Byte>& dump, int model) {
    // `model` counts from 1 for 7100 to 4 for 7400. Each model gets its own folder below dir_,
    // which stays until the end of the test.
    const fs::path work = dir_ / ("program" + std::to_string(model));
    fs::create_directory(work);
    ReceiveBuffer buffer;
    TRecordStore store;
    // The capture takes the model counted from 0, the report below counted from 1: for 7300 these
    // are 2 and 3.
    CaptureBytes(dump, buffer, store, model - 1);
    ScratchTable scratch;
    TEventListing listing;
    EXPECT_TRUE(ProduceReport(store, scratch, listing, model, work).completed);
    return ReadBytes(work / ModelReportFileName(model));
  }

  test::TempDir tmp_;
  const fs::path dir_ = tmp_.Path();
};

// Drops a '\r' only when '\n' follows it: "a\r\nb\r" becomes "a\nb\r".
std::string WithLf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

std::vector<Byte> WrappedDump(TrailerKind trailer = TrailerKind::None) {
  DumpOptions o;
  o.events = 512;
  o.wrapAt = 130;
  o.firstCode = 1;
  o.lastCode = 255;
  o.trailer = trailer;
  return BuildDump(o);
}

TEST_F(KelvoDecodeTest, OutputIsTheModelReportFileByteForByte) {
  const char* models[] = {"7100", "7200", "7300", "7400"};
  const auto dump = WrappedDump(TrailerKind::GoodChecksum);
  const fs::path in = Dump(dump);
  for (int model = 1; model <= 4; ++model) {
    SCOPED_TRACE(models[model - 1]);
    const std::string expected = ModelFileOf(dump, model);
    // 512 events of at least 74 bytes each make 37888 bytes. Without this floor, a reference that
    // came out empty or cut short could still match the tool's output.
    ASSERT_GT(expected.size(), 512u * 74u);
    const fs::path out = dir_ / "report.txt";
    RunResult run = Run("--model " + std::string(models[model - 1]) + " -o " + out.string() + " " +
                        in.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadBytes(out), expected);
    // Standard output is a file here, so it gets the same unconverted bytes as -o.
    run = Run("--model " + std::string(models[model - 1]) + " " + in.string());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
  }
}

TEST_F(KelvoDecodeTest, WithoutModelWritesWorkFileTextOfNoModel) {
  DumpOptions o;
  o.events = 2;
  // The second event comes one minute after this start, and the newest is listed first: 18:31:05,
  // then 18:30:05.
  o.start = {25, 12, 24, 18, 30, 5};
  const RunResult run = Run(Dump(BuildDump(o)).string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            std::string(ColumnHeader()) + "\r\n25.12.24/18:31:05\r\n25.12.24/18:30:05\r\n");
  // The output is kept, but the user learns why there are no event texts.
  EXPECT_NE(run.err.find("no --model given"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("without event texts"), std::string::npos) << run.err;
  // The first line end is also the last character, so the message is a single line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);  // one line
}

TEST_F(KelvoDecodeTest, Utf8ConvertsForTerminal) {
  const auto dump = WrappedDump();
  const RunResult run = Run("--utf8 --model 7200 " + Dump(dump).string());
  EXPECT_EQ(run.status, 0);
  const std::string cp1250 = ModelFileOf(dump, 2);
  // --utf8 changes both the encoding and the line ends, even though standard output is a file
  // here.
  EXPECT_EQ(run.out, WithLf(Cp1250ToUtf8(cp1250)));
  EXPECT_NE(run.out, cp1250);  // the texts hold Polish letters
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

TEST_F(KelvoDecodeTest, TerminalGetsUtf8WithLfButFileOnTerminalArgumentKeepsBytes) {
  const auto dump = WrappedDump();
  const std::string in = Dump(dump).string();
  const std::string cp1250 = ModelFileOf(dump, 2);

  // No --utf8 is given: the terminal alone brings about the conversion.
  RunResult run = RunOnTerminal({"--model", "7200", in});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, WithLf(Cp1250ToUtf8(cp1250)));

  // With -o the file gets the exact report bytes, whatever standard output is.
  const fs::path out = dir_ / "report.txt";
  run = RunOnTerminal({"--model", "7200", "-o", out.string(), in});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadBytes(out), cp1250);
}

TEST_F(KelvoDecodeTest, DashReadsStandardInput) {
  const auto dump = WrappedDump(TrailerKind::GoodChecksum);
  const std::string in = Dump(dump).string();
  RunResult run = Run("--model 7300 - <" + in);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, ModelFileOf(dump, 3));

  // Empty input can be read but holds no complete frame, hence status 1 and not 2.
  run = Run("--model 7300 - </dev/null");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("standard input: not a complete frame: 0 bytes"), std::string::npos)
      << run.err;
}

TEST_F(KelvoDecodeTest, VersionIsTheProjects) {
  const RunResult run = Run("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("kelvo-decode ") + KELVO_VERSION + "\n");
}

TEST_F(KelvoDecodeTest, ControlCharactersInFileNamesAreShownEscaped) {
  const std::string in = Dump(WrappedDump()).string();
  // Quoted for the shell; the names hold an escape sequence and a line end.
  const std::string missing = (dir_ / "dump\x1B[2J\n.bin").string();
  // The single quotes carry the escape character and the line end through the shell unchanged.
  RunResult run = Run("--model 7100 '" + missing + "'");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("dump\\x1B[2J\\n.bin"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\x1B'), std::string::npos);
  // A raw line end from the file name would come before the final one and fail this check.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);

  const std::string badOut = (dir_ / "no-dir\x1B]0;x\x07" / "out.txt").string();
  run = Run("--model 7100 -o '" + badOut + "' " + in);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no-dir\\x1B]0;x\\x07"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\x1B'), std::string::npos);
  EXPECT_EQ(run.err.find('\x07'), std::string::npos);
}

TEST_F(KelvoDecodeTest, AcceptedLengths) {
  DumpOptions o;
  for (std::size_t length : {4096u, 4097u, 4104u}) {
    o.length = length;
    EXPECT_EQ(Run("--model 7100 " + Dump(BuildDump(o)).string()).status, 0) << length;
  }
}

TEST_F(KelvoDecodeTest, IncompleteFrameIsRejectedAndNothingWritten) {
  const fs::path out = dir_ / "out.txt";
  // Chosen around the accepted lengths: nothing at all, one byte short of 4096, between 4097 and
  // 4104, and just or far beyond 4104.
  for (std::size_t length : {0u, 4095u, 4100u, 4105u, 4106u, 5000u}) {
    SCOPED_TRACE(length);
    DumpOptions o;
    // For length 0 a one-byte dump is built, and the resize below then empties it.
    o.length = length == 0 ? 1 : length;
    auto dump = BuildDump(o);
    dump.resize(length);
    const RunResult run = Run("--model 7100 -o " + out.string() + " " + Dump(dump).string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(std::to_string(length) + " bytes received"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("4096, 4097 or 4104 bytes"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);  // one line
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(KelvoDecodeTest, BadChecksumRejectedOnlyFor7300) {
  auto dump = WrappedDump(TrailerKind::BadChecksum);
  const fs::path in = Dump(dump);
  const fs::path out = dir_ / "kept.txt";
  // The unnamed stream closes at the end of this statement, so the text is in the file before the
  // tool runs.
  std::ofstream(out) << "earlier report";

  TRecordStore store;
  ReceiveBuffer buffer;
  // Index 2 is the 7300. The same capture code supplies the two checksums that the tool's message
  // has to name.
  const CaptureVerdict v = CaptureBytes(dump, buffer, store, 2);
  char found[16], computed[16];
  std::snprintf(found, sizeof found, "0x%04X", v.checksumFound);
  std::snprintf(computed, sizeof computed, "0x%04X", v.checksumComputed);

  RunResult run = Run("--model 7300 -o " + out.string() + " " + in.string());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("checksum"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(found), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(computed), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(out), "earlier report");

  // The same dump passes for the 7200, and the report now replaces the earlier text.
  run = Run("--model 7200 -o " + out.string() + " " + in.string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadBytes(out), ModelFileOf(dump, 2));
}

TEST_F(KelvoDecodeTest, MissingInput) {
  const fs::path missing = dir_ / "no-such-dump.bin";
  const RunResult run = Run("--model 7100 " + missing.string());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(missing.string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

TEST_F(KelvoDecodeTest, UnwritableOutput) {
  const fs::path in = Dump(WrappedDump());
  const fs::path noDir = dir_ / "missing-dir" / "out.txt";
  RunResult run = Run("--model 7100 -o " + noDir.string() + " " + in.string());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(noDir.string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;

  // /dev/full opens normally and fails on writing, so this covers a failed write where the case
  // above covers a failed open.
  run = Run("--model 7100 -o /dev/full " + in.string());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("/dev/full"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;

  fs::create_directory(dir_ / "a-directory");
  run = Run("--model 7100 -o " + (dir_ / "a-directory").string() + " " + in.string());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("a-directory"), std::string::npos) << run.err;
  // No temporary file is left behind.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"a-directory", "dump.bin"}));
}

TEST_F(KelvoDecodeTest, OutputThroughLinkOrLongNameIsReplacedWholeNeverFollowed) {
  const std::vector<Byte> dump = WrappedDump();
  const std::string expected = ModelFileOf(dump, 1);
  const fs::path in = Dump(dump);
  test::TempDir outside;
  const struct {
    const char* name;
    std::string out;     // output file name in the work folder
    const char* target;  // a link at `out` to this file in `outside`, or none
  } cases[] = {
      {"link to a file outside", "report.txt", "precious"},
      {"dangling link", "report.txt", "absent"},
      {"250-character name", std::string(246, 'n') + ".txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = dir_ / "work";
    // Every case starts with an empty folder, which the count of one entry at the end of the loop
    // depends on.
    fs::remove_all(work);
    fs::create_directory(work);
    WriteBytes(outside.Path() / "precious", "keep me");
    if (c.target != nullptr) fs::create_symlink(outside.Path() / c.target, work / c.out);
    const RunResult run = Run("--model 7100 -o " + (work / c.out).string() + " " + in.string());
    EXPECT_EQ(run.status, 0) << run.err;
    // symlink_status looks at the entry itself; following a surviving link would report its target
    // as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / c.out)));
    EXPECT_EQ(ReadBytes(work / c.out), expected);
    EXPECT_EQ(ReadBytes(outside.Path() / "precious"), "keep me");
    EXPECT_FALSE(fs::exists(outside.Path() / "absent"));
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator{}), 1);
  }
}

TEST_F(KelvoDecodeTest, StreamsAndDevicesAreWrittenDirectly) {
  // Links of the test's own stand for /dev/stdout and a device, so that a
  // fault replaces only them and never the system's.
  const std::vector<Byte> dump = WrappedDump();
  const fs::path in = Dump(dump);
  // /proc/self resolves in the process that opens it, so this link leads to the tool's standard
  // output, not to the test's.
  fs::create_symlink("/proc/self/fd/1", dir_ / "stdout-link");
  fs::create_symlink("/dev/null", dir_ / "null-link");
  RunResult run = Run("--model 7100 -o " + (dir_ / "null-link").string() + " " + in.string());
  EXPECT_EQ(run.status, 0) << run.err;
  // The link must still be there: replacing it with a regular file, as is right for links to
  // ordinary files, would destroy a device entry.
  EXPECT_EQ(fs::read_symlink(dir_ / "null-link"), "/dev/null");
  EXPECT_EQ(run.out, "");
  // The standard output is a file here: it gets the report through the link.
  run = Run("--model 7100 -o " + (dir_ / "stdout-link").string() + " " + in.string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, ModelFileOf(dump, 1));
  EXPECT_EQ(fs::read_symlink(dir_ / "stdout-link"), "/proc/self/fd/1");
}

TEST_F(KelvoDecodeTest, FullDiskThroughLinkKeepsTheLinkTarget) {
  // The macro declares `disk` here and can return from the test, so it has to stand directly in
  // the test body.
  KELVO_MOUNT_TMPFS_OR_SKIP(disk, "64k");
  // The dump lies in the ordinary temporary directory and takes no space on the small disk.
  const fs::path in = Dump(WrappedDump());
  // The link's target fills most of the disk; the new report does not fit
  // beside it.
  const std::string previous(disk.FreeBytes() - 16384, 'p');
  WriteBytes(disk.Path() / "kv7100zd.txt", previous);
  fs::create_symlink(disk.Path() / "kv7100zd.txt", disk.Path() / "link.txt");
  const RunResult run =
      Run("--model 7100 -o " + (disk.Path() / "link.txt").string() + " " + in.string());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(disk.Path() / "kv7100zd.txt"), previous);
  // A successful run would have put a regular file in place of the link; a failed one must leave
  // both link and target alone.
  EXPECT_TRUE(fs::is_symlink(disk.Path() / "link.txt"));
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(disk.Path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"kv7100zd.txt", "link.txt"}));
}

TEST_F(KelvoDecodeTest, BadUsage) {
  const std::string in = Dump(WrappedDump()).string();
  // In order: no input at all, an unknown model, an unknown option and a second input file.
  for (const std::string& args :
       {std::string(""), "--model 7500 " + in, "--bogus " + in, "--model 7100 " + in + " extra"}) {
    SCOPED_TRACE(args);
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Usage: kelvo-decode"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // A mistyped option is named, not the dump its value left behind.
  const RunResult typo = Run("--modle 7300 " + in);
  EXPECT_EQ(typo.status, 2);
  EXPECT_NE(typo.err.find("unknown option '--modle'"), std::string::npos) << typo.err;
  // The path of the dump must not appear, since naming it would point the user away from the
  // misspelled option.
  EXPECT_EQ(typo.err.find(in), std::string::npos) << typo.err;
  const RunResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"--model", "-o", "--utf8", "4104", "checksum", "Exit status"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace kelvo
