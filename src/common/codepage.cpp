/*
 * Converts text between UTF-8 and Windows-1250 through iconv, and tests for valid UTF-8 by
 * attempting a conversion. Each function keeps one converter per thread, since an iconv descriptor
 * carries state that threads must not use at once.
 */
#include "common/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace kelvo {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    // Throwing here means the destructor does not run, so iconv_close never gets the invalid
    // descriptor.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("no code-page conversion from ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`; on a byte sequence it cannot convert, appends `replacement`
  // and skips one input byte when `replacement` is given, otherwise throws.
  std::string Run(std::string_view in, const char* replacement) {
    // Resets the descriptor, which an earlier run may have left in mid-conversion by throwing.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() * 2 + 4);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char buf[256];
    while (src_left > 0) {
      char* dst = buf;
      std::size_t dst_left = sizeof buf;
      const std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      // Appended before the result is looked at: even a failing call may have converted the bytes
      // ahead of the failure.
      out.append(buf, static_cast<std::size_t>(dst - buf));
      if (rc != static_cast<std::size_t>(-1)) continue;
      // Only the buffer was full; src has moved on, so the loop resumes there.
      if (errno == E2BIG) continue;
      if (replacement == nullptr) {
        throw std::runtime_error("text cannot be converted between UTF-8 and Windows-1250");
      }
      out += replacement;
      ++src;
      --src_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string Utf8ToCp1250(std::string_view utf8) {
  thread_local Converter c("CP1250", "UTF-8");
  return c.Run(utf8, nullptr);
}

std::string Cp1250ToUtf8(std::string_view cp1250) {
  thread_local Converter c("UTF-8", "CP1250");
  return c.Run(cp1250, "\xEF\xBF\xBD");
}

bool IsUtf8(std::string_view text) {
  thread_local Converter c("UTF-32LE", "UTF-8");
  try {
    // UTF-32 can hold every Unicode character, so only malformed input makes this throw.
    c.Run(text, nullptr);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace kelvo
