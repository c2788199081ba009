#pragma once
// Runs the PDF report tool (kelvo-report-pdf): a program of its own, started
// without a shell, its standard output the PDF, killed when it takes too long.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::web {

struct ToolResult {
  bool finished = false;  // false: it did not start, or was killed at the time limit
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` (no shell) and the environment given
// ("KEY=value", nothing else is passed), reading its output up to `limit`
// bytes, for at most `timeLimit`.
ToolResult RunTool(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, std::chrono::seconds timeLimit,
                   std::size_t limit);

// Where the report tool is: `configured` when set, else beside this program,
// else /usr/bin/kelvo-report-pdf.
std::filesystem::path ReportToolPath(const std::string& configured);

}  // namespace kelvo::web
