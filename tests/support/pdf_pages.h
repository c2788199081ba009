#pragma once
// The text of a PDF as pdftotext lays it out, for tests that print to PDF.
// The test target defines KELVO_PDFTOTEXT, the path of pdftotext.

#include <gtest/gtest.h>

#include <QProcess>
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

}  // namespace kelvo::test
