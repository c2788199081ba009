// The chart of a panel's history as SVG: a bar per period, stacked by
// category, each bar a link to the history of its period.

#include "web/chart_svg.h"

#include <algorithm>
#include <cstdio>

#include "web/html.h"
#include "web/page_parts.h"

namespace kelvo::web {
namespace {

// A length of the chart in CSS pixels, to a tenth ("36", "41.3").
std::string Px(double value) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.1f", value);
  std::string out(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (out.ends_with(".0")) out.resize(out.size() - 2);
  return out == "-0" ? "0" : out;
}

}  // namespace

std::string ChartSvg(const EventChart& chart, const Request& request, std::int64_t panel) {
  if (chart.bars.empty()) return "<p>Brak zdarzeń z datą.</p>";
  int most = 1;
  for (const ChartBar& bar : chart.bars) most = std::max(most, bar.Total());
  // Drawn in CSS pixels: every period at least 32 px wide (its bar 26 px,
  // large enough for a finger), the labels 12 px. A chart wider than the
  // screen (a phone, many periods) scrolls sideways in its box; a narrower
  // one is stretched to the box's width as far as its height allows.
  const int height = 200, left = 36, bottom = 20, slot = 32;
  const int width = std::max(720, left + slot * static_cast<int>(chart.bars.size()));
  const double step = static_cast<double>(width - left) / static_cast<double>(chart.bars.size());
  static const char* colours[] = {"#c62828", "#ef6c00", "#2e7d32", "#6a1b9a", "#00838f",
                                  "#f9a825", "#1565c0", "#5d4037", "#9e9e9e"};
  std::string out =
      "<div class=\"chart-box\" id=\"chart-box\"><svg class=\"chart\" id=\"chart\" width=\"" +
      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
      std::to_string(width) + " " + std::to_string(height) +
      "\" role=\"img\" aria-label=\"Zdarzenia w czasie\" "
      "xmlns=\"http://www.w3.org/2000/svg\">";
  out += "<text x=\"0\" y=\"12\" font-size=\"12\">" + std::to_string(most) + "</text>";
  out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(height - bottom) +
         "\" x2=\"" + std::to_string(width) + "\" y2=\"" + std::to_string(height - bottom) +
         "\" stroke=\"#888\"/>";
  const double scale = static_cast<double>(height - bottom - 10) / most;
  for (std::size_t i = 0; i < chart.bars.size(); ++i) {
    const ChartBar& bar = chart.bars[i];
    const std::string from = DateText(bar.first), to = DateText(bar.last);
    const std::string href = "/obiekt/" + std::to_string(panel) +
                             QueryWith(request, "od", from, {"do", "strona"}) + "&do=" + to +
                             "#historia";
    out += "<a href=\"" + Escape(href) + "\" class=\"bar\" data-from=\"" + from + "\"><title>" +
           from + (from == to ? "" : " – " + to) + ": " + std::to_string(bar.Total()) + "</title>";
    double y = height - bottom;
    const double x = left + step * static_cast<double>(i);
    // The whole period is the link's target, also where it has no events.
    out += "<rect x=\"" + Px(x) + "\" y=\"10\" width=\"" + Px(step) + "\" height=\"" +
           std::to_string(height - bottom - 10) + "\" fill=\"transparent\"/>";
    for (std::size_t c = 0; c < kAllEventCategories.size(); ++c) {
      const int n = bar.counts[c];
      if (n == 0) continue;
      const double h = n * scale;
      y -= h;
      out += "<rect x=\"" + Px(x + step * 0.1) + "\" y=\"" + Px(y) + "\" width=\"" +
             Px(std::max(1.0, step * 0.8)) + "\" height=\"" + Px(h) + "\" fill=\"" + colours[c] +
             "\"/>";
    }
    out += "</a>";
  }
  out += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(height - 4) +
         "\" font-size=\"12\">" + DateText(chart.bars.front().first) + "</text>";
  out += "<text x=\"" + std::to_string(width) + "\" y=\"" + std::to_string(height - 4) +
         "\" font-size=\"12\" text-anchor=\"end\">" + DateText(chart.bars.back().last) + "</text>";
  out += "</svg></div><p class=\"legend\">";
  for (std::size_t c = 0; c < kAllEventCategories.size(); ++c)
    out += "<span class=\"swatch c" + std::to_string(c) + "\"></span>" +
           Escape(CategoryLabel(kAllEventCategories[c])) + " ";
  const char* per = chart.period == ChartPeriod::Day    ? "dzień"
                    : chart.period == ChartPeriod::Week ? "tydzień"
                                                        : "miesiąc";
  return out + "<br>Jeden słupek: " + per +
         ". Kliknij słupek, aby zobaczyć historię z tego okresu.</p>";
}

}  // namespace kelvo::web
