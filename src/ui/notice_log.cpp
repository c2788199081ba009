/*
 * Joins the lines of a notice with " / " and prints them to stderr.
 */
#include "ui/notice_log.h"

#include <cstdio>

void LogNotice(const QString& text) {
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1String(" / "));
  std::fprintf(stderr, "kelvo-reader: %s\n", line.toUtf8().constData());
}
