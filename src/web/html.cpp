/*
 * Builds the HTML document of a page from a frame and a ready body. Page writes the head, then the
 * menu and logout form if a user is named, then the body. It passes the title, user name and token
 * through Escape, while the body and the extra attributes go in unchanged.
 */
#include "web/html.h"

#include "common/codepage.h"

namespace kelvo::web {

std::string Escape(std::string_view text) {
  // Declared outside the block because `text` is pointed at it below and read until the end.
  std::string valid;
  if (!IsUtf8(text)) {
    // Each byte that breaks UTF-8 becomes U+FFFD; the rest stays.
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The lead byte says how long the character should be. If those bytes are cut short or
      // invalid, only this one byte is replaced and the scan goes on at the next: C3 28 gives
      // U+FFFD, then "(".
      std::size_t n = 1;
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0xF0)
        n = 4;
      else if (c >= 0xE0)
        n = 3;
      else if (c >= 0xC0)
        n = 2;
      if (i + n <= text.size() && IsUtf8(text.substr(i, n))) {
        valid.append(text.substr(i, n));
        i += n - 1;
      } else {
        valid += "\xEF\xBF\xBD";
      }
    }
    text = valid;
  }
  std::string out;
  out.reserve(text.size() + 16);
  // One pass over the input, so the '&' of an entity just written is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Page(const PageFrame& frame, std::string_view main) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"pl\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      Escape(frame.title) +
      " – KELVO</title><link rel=\"stylesheet\" href=\"/static/style.css\">"
      "<script src=\"/static/app.js\" defer></script></head><body" +
      (frame.bodyAttr.empty() ? std::string() : " " + frame.bodyAttr) + ">";
  if (!frame.user.empty()) {
    const auto link = [&](const char* key, const char* href, const char* label) {
      return std::string("<a href=\"") + href + "\"" +
             (frame.active == key ? " class=\"active\" aria-current=\"page\"" : "") + ">" + label +
             "</a>";
    };
    out += "<header><nav>" + link("obiekty", "/obiekty", "Obiekty") +
           link("szukaj", "/szukaj", "Szukaj") +
           "</nav><form method=\"post\" action=\"/logout\" class=\"logout\">"
           "<span class=\"who\">" +
           Escape(frame.user) + "</span><input type=\"hidden\" name=\"csrf\" value=\"" +
           Escape(frame.csrf) +
           "\"><button type=\"submit\">Wyloguj</button></form>"
           "<span id=\"live\" class=\"live\" hidden>na żywo</span></header>";
  }
  out += "<main>";
  out += main;
  out += "</main></body></html>\n";
  return out;
}

}  // namespace kelvo::web
