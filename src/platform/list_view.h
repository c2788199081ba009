#pragma once
// The main window's list view: a read-only, multi-line text view with a
// vertical scroll bar, in the list font ("Courier New", falling back to the
// metric-compatible Liberation Mono). It keeps the Windows-1250 bytes of every
// line it was given; the screen shows them converted.
//
// Line semantics: Clear() leaves no lines; every Append() adds one line (an
// empty text too); Count() is the number of lines appended; Line(i) of a line
// that does not exist is empty.

#include <QPlainTextEdit>

#include <functional>
#include <string>
#include <vector>

class ListView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ListView(QWidget* parent = nullptr);

  void Clear();
  void Append(const std::string& cp1250Line);
  void AppendAll(const std::vector<std::string>& cp1250Lines);
  int Count() const { return static_cast<int>(lines_.size()); }
  // Line i (Windows-1250), or an empty text when there is no such line.
  std::string Line(int i) const;
  const std::vector<std::string>& Lines() const { return lines_; }

  // How the lines are shown and printed: each line's bytes pass through
  // `shown` before the code-page conversion; Line() still gives them as they
  // were appended. Applies to lines appended afterwards.
  void SetShownForm(std::function<std::string(std::string)> shown) { shown_ = std::move(shown); }
  // Line i as it is shown (Windows-1250), or an empty text.
  std::string ShownLine(int i) const;

  // The list font: "Courier New" 8 points (pixel height 11 on the screen),
  // Central European, with Liberation Mono where Courier New is missing.
  static QFont ListFont();

 private:
  std::string Shown(std::string cp1250) const;

  std::vector<std::string> lines_;
  std::function<std::string(std::string)> shown_;
};
