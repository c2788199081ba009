#include "report/line_reader.h"

namespace kelvo {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kCtrlZ = '\x1A';

}  // namespace

std::string LineReader::ReadLine() {
  std::string line;
  if (eof_) return line;
  const std::size_t end = data_.size();
  for (;;) {
    while (pos_ < end && data_[pos_] == kCarriageReturn) ++pos_;
    if (pos_ == end || data_[pos_] == kCtrlZ) {
      // The data ran out (a Ctrl-Z ends it too): an empty read, or a last
      // line without line end.
      eof_ = true;
      return line;
    }
    const char c = data_[pos_];
    if (c == kLineFeed) {
      ++pos_;
      // A line feed directly after the line end (carriage returns aside) is
      // taken with it. Reaching the end here does not end the file yet: the
      // next read finds it and yields the final empty line.
      std::size_t next = pos_;
      while (next < end && data_[next] == kCarriageReturn) ++next;
      if (next < end && data_[next] == kLineFeed) pos_ = next + 1;
      return line;
    }
    // A full line buffer ends the line; the rest is the next line.
    if (line.size() == kMaxLineChars) return line;
    line.push_back(c);
    ++pos_;
  }
}

std::vector<std::string> ReadAllLines(std::string_view data) {
  // Counted first, so that a file of many short lines takes one exact block
  // for the lines instead of up to twice that while the vector grows.
  std::size_t count = 0;
  for (LineReader counter(data); !counter.Eof(); counter.ReadLine()) ++count;
  std::vector<std::string> lines;
  lines.reserve(count);
  LineReader reader(data);
  while (!reader.Eof()) lines.push_back(reader.ReadLine());
  return lines;
}

}  // namespace kelvo
