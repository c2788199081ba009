#pragma once
// The text of a PDF as pdftotext lays it out, for tests that print to PDF.
// The test target defines KELVO_PDFTOTEXT, the path of pdftotext.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#ifndef KELVO_PDFTOTEXT
#error "KELVO_PDFTOTEXT must name pdftotext"
#endif

namespace kelvo::test {

// Runs a program to its end and returns its standard output; a failure to
// finish or an exit status other than 0 fails the test.
inline QString RunTool(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0)
      << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of every page, each a list of its non-empty lines with the runs of
// spaces pdftotext makes of the layout squeezed to one.
inline std::vector<std::vector<std::string>> PdfPages(const QString& pdf) {
  const QString text = RunTool(QStringLiteral(KELVO_PDFTOTEXT), {"-layout", pdf, "-"});
  QStringList pages = text.split(QChar('\f'));
  if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
  std::vector<std::vector<std::string>> result;
  for (const QString& page : pages) {
    result.emplace_back();
    for (const QString& line : page.split(QChar('\n'))) {
      const QString squeezed = line.simplified();
      if (!squeezed.isEmpty()) result.back().push_back(squeezed.toStdString());
    }
  }
  return result;
}

// One word of a page with its box, in points from the page's top left
// corner, as pdftotext -bbox gives it.
struct PdfWord {
  double xMin, yMin, xMax, yMax;
  std::string text;
};

// The words of every page, in pdftotext's reading order.
inline std::vector<std::vector<PdfWord>> PdfWords(const QString& pdf) {
  const QString html = RunTool(QStringLiteral(KELVO_PDFTOTEXT), {"-bbox", pdf, "-"});
  static const QRegularExpression word(
      QStringLiteral("<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" "
                     "xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
  std::vector<std::vector<PdfWord>> pages;
  for (auto it = word.globalMatch(html); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    if (m.captured(0).startsWith(QStringLiteral("<page"))) {
      pages.emplace_back();
      continue;
    }
    if (pages.empty()) continue;
    QString text = m.captured(5);
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    pages.back().push_back({m.captured(1).toDouble(), m.captured(2).toDouble(),
                            m.captured(3).toDouble(), m.captured(4).toDouble(),
                            text.toStdString()});
  }
  return pages;
}

}  // namespace kelvo::test
