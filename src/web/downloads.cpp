// A panel's downloads: its filtered history as CSV (the spreadsheet table
// the window saves) and JSON, and its PDF report made by the report tool.

#include <cstdio>
#include <cstdlib>

#include "presentation/history_format.h"
#include "presentation/history_rows.h"
#include "report/event_export.h"
#include "web/app.h"
#include "web/html.h"
#include "web/page_parts.h"
#include "web/report_tool.h"

namespace kelvo::web {

// Any `format` but "json" gives CSV, and `format` is also the extension of the file's name. The
// history is looked up by the panel's name, so the id is turned into its PanelInfo first; a panel
// missing at either step gives the not-found page.
Response App::Download(const Request& request, const Access&, std::int64_t id,
                       const std::string& format) {
  const std::optional<archive::PanelInfo> info = PanelById(id);
  if (!info) return NotFoundPage();  // gone since the authorization
  ArchivePool::Lease archive = pool_.Take();
  const std::optional<archive::PanelHistory> history = archive->History(info->name);
  if (!history) return NotFoundPage();
  const EventFilter filter = FilterOf(request);
  Response r;
  if (format == "json") {
    r.Set("Content-Type", "application/json; charset=utf-8");
    r.body = presentation::FormatHistory(*history, presentation::Format::Json, filter);
  } else {
    // The spreadsheet table the window saves: formulas guarded.
    const std::vector<presentation::HistoryRow> all = presentation::HistoryRows(*history);
    // The filter picks from the full list of rows, and the export gets that list together with the
    // picked ones.
    const std::vector<ExportRow> rows = presentation::ExportRowsOf(
        *history, all, presentation::FilterHistory(*history, all, filter).rows);
    AppendCsv(r.body, rows, kSpreadsheetCsv);
    r.Set("Content-Type", "text/csv; charset=utf-8");
  }
  r.Set("Content-Disposition", AttachmentHeader(info->name + "." + format));
  return r;
}

Response App::Pdf(const Request& request, const Access&, std::int64_t id) {
  const std::optional<archive::PanelInfo> info = PanelById(id);
  if (!info) return NotFoundPage();  // gone since the authorization
  Response r;
  // The type of the error texts below; a finished report replaces it, as Set overwrites a header
  // of the same name.
  r.Set("Content-Type", "text/plain; charset=utf-8");
  // At most two reports are made at a time.
  if (pdfsRunning_.fetch_add(1) >= 2) {
    // fetch_add gives the count before this request: 0 and 1 go on, 2 is refused. The refused
    // request was counted too, so it takes itself off again.
    --pdfsRunning_;
    r.status = 503;
    r.Set("Retry-After", "5");
    r.body = "Trwa tworzenie innych raportów; spróbuj za chwilę.\n";
    return r;
  }
  std::vector<std::string> args{"--archive", config_.archive, "--panel", std::to_string(id)};
  const EventFilter filter = FilterOf(request);
  // The parsed filter decides only whether an option is passed; the dates and the search text go
  // to the tool as the request wrote them.
  if (filter.from) args.insert(args.end(), {"--from", request.Query("od")});
  if (filter.to) args.insert(args.end(), {"--to", request.Query("do")});
  for (const EventCategory category : filter.categories)
    args.insert(args.end(), {"--category", std::string(CategoryKey(category))});
  if (!filter.words.Empty()) args.insert(args.end(), {"--text", request.Query("tekst")});
  std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "LANG=C.UTF-8"};
  // A variable that is not set is left out of the list, not passed as empty.
  for (const char* key : {"PGHOST", "PGPORT", "PGUSER", "PGPASSFILE", "PGPASSWORD", "PGDATABASE",
                          "PGSSLMODE", "HOME", "TZ", "KELVO_LOCALEDIR"})
    if (const char* value = std::getenv(key)) environment.push_back(std::string(key) + "=" + value);
  const ToolResult result =
      RunTool(reportTool_, args, environment, std::chrono::seconds(60), 64 * 1024 * 1024);
  // Done before the result is judged, so a failed report frees its place just as a good one does.
  --pdfsRunning_;
  // An exit code of 0 is not enough: the output must also begin as a PDF does. The tool's own
  // message goes to the log with passwords masked, and the user gets a fixed text.
  if (!result.finished || result.exitCode != 0 || !result.out.starts_with("%PDF")) {
    std::fprintf(stderr, "kelvo-web: the report of panel %lld: %s\n", static_cast<long long>(id),
                 result.finished ? archive::MaskPassword(result.err).c_str()
                                 : "did not finish (time limit, or it did not start)");
    r.status = 500;
    r.body = "Nie udało się utworzyć raportu PDF.\n";
    return r;
  }
  r.Set("Content-Type", "application/pdf");
  r.Set("Content-Disposition", AttachmentHeader(info->name + ".pdf"));
  r.body = result.out;
  return r;
}

// Gives the name twice: in plain ASCII, and percent-encoded as UTF-8 for browsers that read
// `filename*`. A character outside ASCII becomes one '_', put at its lead byte, while its
// continuation bytes are dropped: "Łódź.pdf" gives "__d_.pdf". Quotes and line breaks become '_'
// too, so they cannot end the quoted name or the header.
std::string AttachmentHeader(const std::string& utf8Name) {
  std::string ascii;
  for (const char c : utf8Name) {
    // char may be signed; a byte from 0x80 up would then be negative and pass the test for ASCII
    // below.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
        u == '-' || u == '_')
      ascii += c;
    else if (u < 0x80 || (u & 0xC0) == 0xC0)
      ascii += '_';
  }
  // A name with nothing before its extension, ".pdf", becomes "plik.pdf" and not a hidden file.
  if (ascii.empty() || ascii.front() == '.') ascii = "plik" + ascii;
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + UrlEncode(utf8Name);
}

}  // namespace kelvo::web
