/*
 * Keeps appended lines as Windows-1250 bytes in lines_ and shows a converted copy in a read-only
 * text widget. Text reaches the screen through the optional shown form first and the code-page
 * conversion second, while the stored bytes stay as they were given. Clearing and appending must
 * change the store and the document together, or line numbers and screen drift apart.
 */
#include "platform/list_view.h"

#include <QFontDatabase>
#include <QString>

#include "common/codepage.h"

namespace {

QString Display(const std::string& cp1250) {
  return QString::fromStdString(kelvo::Cp1250ToUtf8(cp1250));
}

}  // namespace

ListView::ListView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFont(ListFont());
  setAccessibleName(QStringLiteral("RichEdit1"));
}

QFont ListView::ListFont() {
  QFont font(QStringLiteral("Courier New"));
  font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(11);
  return font;
}

void ListView::Clear() {
  lines_.clear();
  QPlainTextEdit::clear();
}

void ListView::Append(const std::string& cp1250Line) {
  lines_.push_back(cp1250Line);
  appendPlainText(Display(Shown(cp1250Line)));
}

void ListView::AppendAll(const std::vector<std::string>& cp1250Lines) {
  // Without this return an empty block would still add an empty paragraph on the screen, with no
  // entry in lines_ to match it.
  if (cp1250Lines.empty()) return;
  // One conversion and one document update for the whole block.
  std::string joined;
  for (std::size_t i = 0; i < cp1250Lines.size(); ++i) {
    if (i != 0) joined += '\n';
    joined += cp1250Lines[i];
  }
  lines_.insert(lines_.end(), cp1250Lines.begin(), cp1250Lines.end());
  appendPlainText(Display(Shown(std::move(joined))));
  // A report is read from its top: headers and the newest events.
  moveCursor(QTextCursor::Start);
  ensureCursorVisible();
}

std::string ListView::Line(int i) const {
  if (i < 0 || i >= Count()) return {};
  return lines_[static_cast<std::size_t>(i)];
}

std::string ListView::ShownLine(int i) const {
  return Shown(Line(i));
}

std::string ListView::Shown(std::string cp1250) const {
  // With no form set the bytes pass through unchanged.
  return shown_ ? shown_(std::move(cp1250)) : cp1250;
}
