// kelvo-report-pdf: a panel's PDF service report, the same as the archive
// window's "Raport PDF…", made without a window: for the office's web server,
// which runs it for a download, and for scripts.
//
//   kelvo-report-pdf --archive ADDRESS (--panel ID | --name NAME)
//                    [--from DATE] [--to DATE] [--category KEY ...]
//                    [--text WORDS] [--output FILE]
//
// The PDF goes to standard output (or FILE, written whole or not at all);
// exit 0. A fault gives a one-line message on standard error: exit 1 for the
// archive, 2 for the command line, 3 when there is no such panel.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDateTime>

#include <unistd.h>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/archive_error.h"
#include "archive/location/location.h"
#include "archive/panel_insight.h"
#include "cli/filter_options.h"
#include "common/version.h"
#include "presentation/history_rows.h"
#include "ui/history_export.h"

using kelvo::presentation::FilteredHistoryRows;
using kelvo::presentation::FilterHistory;
using kelvo::presentation::HistoryRow;
using kelvo::presentation::HistoryRows;

namespace {

constexpr int kExitArchive = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoPanel = 3;

int Fail(int code, const std::string& message) {
  std::cerr << "kelvo-report-pdf: " << message << '\n';
  return code;
}

// Writes all of `pdf` to standard output; false when the reader went away or
// the output failed.
bool WriteOut(const QByteArray& pdf) {
  const char* data = pdf.constData();
  std::size_t left = static_cast<std::size_t>(pdf.size());
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvo::archive;
  CLI::App app{"A panel's PDF service report from the archive, as the archive window makes it."};
  std::string address;
  std::int64_t panelId = 0;
  std::string panelName;
  std::string output;
  kelvo::cli::FilterOptions options;
  app.set_version_flag("--version", std::string("kelvo-report-pdf ") + KELVO_VERSION,
                       "Print the version and exit");
  app.add_option("--archive", address, "The archive: an SQLite file or a postgresql:// address")
      ->required();
  auto* byId = app.add_option("--panel", panelId,
                              "The panel's id in the archive (it stays when the panel is renamed)")
                   ->check(CLI::PositiveNumber);
  auto* byName = app.add_option("--name", panelName, "The panel's name, as kelvo-archive lists it");
  byId->excludes(byName);
  app.add_option("--output,-o", output, "Write the PDF to this file instead of standard output");
  kelvo::cli::AddDateOptions(app, options.from, options.to, N_("events"));
  app.add_option("--category", options.categories, "Only events of this category (repeatable)")
      ->check(CLI::IsMember(std::vector<std::string>([] {
        std::vector<std::string> keys;
        for (kelvo::EventCategory c : kelvo::kAllEventCategories)
          keys.emplace_back(kelvo::CategoryKey(c));
        return keys;
      }())));
  app.add_option("--text", options.text, "Only events whose text has all these words");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }
  if (!*byId && !*byName) return Fail(kExitUsage, "give the panel: --panel ID or --name NAME");
  if (output.empty() && ::isatty(STDOUT_FILENO))
    return Fail(kExitUsage, "standard output is a terminal: give --output FILE or redirect it");

  // The chart is drawn by the toolkit's chart module, which needs an
  // application object; no window is ever shown.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The toolkit's own notes (a missing runtime folder and the like) are not
  // the caller's business: standard error carries this program's faults only.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      std::cerr << "kelvo-report-pdf: " << message.toStdString() << '\n';
  });
  QApplication application(argc, argv);

  std::optional<PanelFacts> facts;
  try {
    OpenOptions open;
    open.create = false;
    open.write = false;
    const std::unique_ptr<Archive> archive = Archive::Open(ParseLocation(address), open);
    std::optional<std::string> name;
    if (*byName) {
      name = panelName;
    } else {
      for (const PanelInfo& panel : archive->Panels())
        if (panel.id == panelId) name = panel.name;
    }
    if (name) facts = LoadPanel(*archive, *name);
    if (!facts)
      return Fail(kExitNoPanel, *byName ? "no panel named \"" + panelName + "\""
                                        : "no panel with id " + std::to_string(panelId));
  } catch (const ArchiveError& error) {
    return Fail(kExitArchive, MaskSecrets(error.what(), address));
  }

  const kelvo::EventFilter filter = options.Filter();
  const std::vector<HistoryRow> rows = HistoryRows(facts->history);
  const FilteredHistoryRows filtered = FilterHistory(facts->history, rows, filter);
  const HistoryReport report =
      HistoryReportOf(facts->history, rows, filtered, facts->timeline, filter, false,
                      QString::fromStdString(options.text), QDateTime::currentDateTime());
  const QByteArray pdf = RenderHistoryReportPdf(report);
  if (!output.empty()) {
    const QString fault =
        SaveExportFile(QString::fromStdString(output),
                       std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())));
    if (!fault.isEmpty()) return Fail(kExitArchive, fault.toStdString());
    return 0;
  }
  if (!WriteOut(pdf)) return Fail(kExitArchive, "the report could not be written out");
  return 0;
}
