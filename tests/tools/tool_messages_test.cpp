// The tools speak Polish under a Polish locale and English otherwise: their
// help (with the command-line library's own words) and their messages. What
// they print as data never changes with the language.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Runs the command-line tools through a shell under a chosen language and checks their exit status
// and fragments of what they print. Each table row goes to the parameterised test, which hands its
// language and command to RunTool and searches the two captured streams for the expected parts.
// Every run has its own temporary folder, so rows share only the constant strings. Those keep
// their order, because the archive session text is built from the archive tool's path.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs a shell command line in a temporary folder, in a clean environment
// with only the language variables given.
RunResult RunTool(const std::string& language, const std::string& command) {
  // Relative names in a command, such as e.bin or a.sqlite, land here because the line starts with
  // cd. The folder must outlive the reads in the return statement.
  kelvo::test::TempDir dir;
  const fs::path out = dir.Path() / "out", err = dir.Path() / "err";
  // The command sits inside single quotes, so it must not contain one itself; the language stays
  // unquoted so that "LC_ALL=C.UTF-8 LANGUAGE=pl" splits into two assignments for env. The
  // redirections stand outside sh -c and so collect the output of every command in a sequence.
  const std::string line = "cd " + dir.Path().string() +
                           " && env -i PATH=/usr/bin:/bin HOME=" + dir.Path().string() +
                           " KELVO_LOCALEDIR=" KELVO_LOCALE_BUILD_DIR " " + language + " sh -c '" +
                           command + "' >" + out.string() + " 2>" + err.string() + " </dev/null";
  const int raw = std::system(line.c_str());
  // system() gives a wait status, not an exit code, hence the decoding. Anything but a normal
  // exit, including system()'s own failure value -1, becomes -1, which no row expects.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, kelvo::test::ReadBytes(out),
          kelvo::test::ReadBytes(err)};
}

// Differs from the English setting only by LANGUAGE; both keep the C.UTF-8 locale.
const std::string kPolish = "LC_ALL=C.UTF-8 LANGUAGE=pl";
const std::string kEnglish = "LC_ALL=C.UTF-8";
const std::string kDecode = KELVO_DECODE;
const std::string kArchive = KELVO_ARCHIVE;

// An archive made by an import of an empty memory's dump, a panel it does
// not hold asked for, then the panel renamed.
const std::string kArchiveSession =
    "head -c 4096 /dev/zero | tr \"\\000\" \"\\377\" >e.bin && " + kArchive +
    " --archive a.sqlite import --model 7300 --panel A e.bin >/dev/null && " + kArchive +
    " --archive a.sqlite history Nigdzie; " + kArchive + " --archive a.sqlite rename A B";

struct CaseRow {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string language;
  std::string command;
  // For a sequence joined with ";" this is the last command's status: the archive session expects
  // 0 from the rename, although the history request before it reports an unknown panel.
  int status;
  // An empty list leaves the stream unchecked; it does not demand empty output.
  std::vector<std::string> out;  // parts of standard output
  std::vector<std::string> err;  // parts of standard error
};

class ToolMessages : public testing::TestWithParam<CaseRow> {};

TEST_P(ToolMessages, SpeakTheLanguageOfTheLocale) {
  const CaseRow& c = GetParam();
  const RunResult run = RunTool(c.language, c.command);
  EXPECT_EQ(run.status, c.status) << run.err;
  // Parts are searched for independently, so their order in the output is not checked.
  for (const std::string& part : c.out)
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  for (const std::string& part : c.err)
    EXPECT_NE(run.err.find(part), std::string::npos) << part << "\n" << run.err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolMessages,
    testing::Values(
        CaseRow{"DecodeHelpPolish", kPolish, kDecode + " --help", 0,
              {"Użycie: ", "[OPCJE]", "Argumenty:", "Opcje:", "Filtry:",
               "Zapisz raport do pliku FILE", "Tylko zdarzenia z tego dnia i późniejsze",
               "Kod wyjścia:"}, {}},
        CaseRow{"DecodeHelpEnglish", kEnglish, kDecode + " --help", 0,
              {"Usage: ", "Write the report to FILE", "Only events on or after this day",
               "Exit status:"}, {}},
        CaseRow{"DecodeUnknownOptionPolish", kPolish, kDecode + " --modle 7300 x.bin", 2, {},
              {"kelvo-decode: nieznana opcja „--modle”", "Więcej: „kelvo-decode --help”."}},
        CaseRow{"DecodeMissingFilePolish", kPolish, kDecode + " --model 7300 /nonexistent/d.bin", 2,
              {}, {"kelvo-decode: nie można odczytać /nonexistent/d.bin: "}},
        CaseRow{"DecodeMissingFileEnglish", kEnglish, kDecode + " --model 7300 /nonexistent/d.bin",
              2, {}, {"kelvo-decode: cannot read /nonexistent/d.bin: "}},
        CaseRow{"DecodeBadDatePolish", kPolish, kDecode + " --model 7300 --from 2024-13-01 x.bin", 2,
              {}, {"to nie jest data RRRR-MM-DD: 2024-13-01"}},
        CaseRow{"ArchiveHelpPolish", kPolish, kArchive + " --help", 0,
              {"Użycie: ", "POLECENIE", "Polecenia:", "Zapisz w archiwum pliki surowych zrzutów",
               "Połączona historia obiektu", "Kod wyjścia: 0 wykonano",
               "Tylko zdarzenia z tego dnia i późniejsze"}, {}},
        CaseRow{"ArchiveHelpEnglish", kEnglish, kArchive + " --help", 0,
              {"Usage: ", "SUBCOMMAND", "Archive raw dump files", "Exit status: 0 done"}, {}},
        CaseRow{"ArchiveUnknownCommandPolish", kPolish, kArchive + " histroy X", 2, {},
              {"kelvo-archive: nieznane polecenie „histroy”; polecenia to: import, history",
               "Więcej: „kelvo-archive --help”."}},
        CaseRow{"ArchiveMessagesPolish", kPolish, kArchiveSession, 0,
              {"obiekt „A” nazywa się teraz „B”"}, {"kelvo-archive: nie ma obiektu „Nigdzie”"}},
        CaseRow{"ArchiveMessagesEnglish", kEnglish, kArchiveSession, 0,
              {"panel \"A\" is now \"B\""}, {"kelvo-archive: no panel \"Nigdzie\""}}),
    [](const testing::TestParamInfo<CaseRow>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
