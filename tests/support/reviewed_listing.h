#pragma once
// Listings of every event code of the four catalogues that a reviewer has
// checked in (the categories, the roles): the catalogue text as they show it,
// and the comparison of a listing made now with the reviewed file.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/codepage.h"
#include "report/catalogue.h"

namespace kelvo::test {

// The model numbers of model codes 1..4 (index 0 unused).
inline constexpr int kListedModels[] = {0, 7100, 7200, 7300, 7400};

// The last code of model code 1..4.
inline int LastListedCode(int model) {
  return TEventCatalogue::ForModel(model).LastCode();
}

// The catalogue text of model code 1..4 in UTF-8, without its leading space
// and its trailing dots and spaces.
inline std::string ListedText(int model, int code) {
  std::string text = Cp1250ToUtf8(TEventCatalogue::ForModel(model).Text(code));
  const std::size_t end = text.find_last_not_of(" .");
  text.erase(end == std::string::npos ? 0 : end + 1);
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// Fails with the first lines that differ when `actual` is not the reviewed
// file's text, and writes the whole of it to `actualName` in the test's
// working folder for a reviewer to compare.
inline void ExpectAsReviewed(const std::string& actual, const std::string& reviewedPath,
                             const std::string& actualName) {
  std::ifstream file(reviewedPath, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << reviewedPath;
  std::stringstream expected;
  expected << file.rdbuf();
  if (expected.str() == actual) return;

  std::istringstream a(actual), e(expected.str());
  std::string lineA, lineE;
  int differences = 0;
  while (static_cast<bool>(std::getline(a, lineA)) | static_cast<bool>(std::getline(e, lineE))) {
    if (lineA != lineE && ++differences <= 20)
      ADD_FAILURE() << "reviewed: " << lineE << "\n  now:      " << lineA;
    lineA.clear();
    lineE.clear();
  }
  std::ofstream(actualName, std::ios::binary) << actual;
  ADD_FAILURE() << differences << " lines differ; the whole listing is in " << actualName
                << " of the test's working folder";
}

}  // namespace kelvo::test
