#pragma once
// Reads text lines the way the program reads its report files back.
//
// Carriage returns are dropped; a Ctrl-Z byte ends the file; a line ends at a
// line feed and holds at most kMaxLineChars characters; a line feed directly
// followed by another line feed consumes the second one too, so an empty line
// that follows a line is not read as a line of its own; a read that finds the
// end of the data at once yields an empty line and sets the end-of-file state.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

inline constexpr std::size_t kLineBufferBytes = 100;
inline constexpr std::size_t kMaxLineChars = kLineBufferBytes - 1;  // 99

class LineReader {
 public:
  // The reader keeps a view of `data`; the caller keeps the bytes alive.
  explicit LineReader(std::string_view data) : data_(data) {}

  bool Eof() const { return eof_; }
  // Reads the next line, without its line end.
  std::string ReadLine();

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// All lines the program's read loop takes from `data`:
//   while (!reader.Eof()) lines.push_back(reader.ReadLine());
std::vector<std::string> ReadAllLines(std::string_view data);

}  // namespace kelvo
