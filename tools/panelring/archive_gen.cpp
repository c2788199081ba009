// kelvo-archive-gen: dump files of many panels read again and again over
// the years, for trying and measuring the archive. Each panel gets its own
// folder of dumps r01.bin, r02.bin, ... whose modification times are the
// times they were read; with --reports the decoded report file of every
// dump too, as a technician's folder of kv7x00zd.txt copies would be. The
// files are written as they are made: one panel's ring is held at a time,
// whatever the number of panels. A file that could not be written whole (a
// full disk) ends the program with an error, not a benchmark of short dumps.

#include <fcntl.h>
#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "panelring/panel_ring.h"
#include "presentation/history_format.h"

namespace {

int Failed(const std::filesystem::path& path) {
  std::fprintf(stderr, "kelvo-archive-gen: %s: cannot be written: %s\n", path.c_str(),
               std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Generates dump files of many panels, each read many times."};
  int panels = 10, readings = 40;
  std::uint32_t seed = 1;
  std::string out, reports;
  app.add_option("--panels", panels, "Number of panels");
  app.add_option("--readings", readings, "Readings per panel");
  app.add_option("--seed", seed, "Seed of the random choices");
  app.add_option("--out", out, "Folder for the dumps (one sub-folder per panel)")->required();
  app.add_option("--reports", reports, "Folder for the report file of every dump");
  CLI11_PARSE(app, argc, argv);

  const int models[] = {7100, 7200, 7300, 7400};
  const int lastCodes[] = {52, 117, 121, 256};
  std::mt19937 random(seed);
  const std::time_t start = 1577836800;  // 2020-01-01
  for (int p = 1; p <= panels; ++p) {
    const int m = static_cast<int>(random() % 4);
    char name[64];
    std::snprintf(name, sizeof name, "%d-panel-%04d", models[m], p);
    const std::filesystem::path folder = std::filesystem::path(out) / name;
    std::filesystem::create_directories(folder);
    if (!reports.empty())
      std::filesystem::create_directories(std::filesystem::path(reports) / name);
    kelvo::PanelRing ring(lastCodes[m], seed * 100003u + static_cast<std::uint32_t>(p));
    ring.AddEvents(512 + static_cast<int>(random() % 512));  // a full ring at the first reading
    std::time_t at = start + static_cast<std::time_t>(random() % (86400 * 30));
    for (int r = 1; r <= readings; ++r) {
      if (r > 1) {
        // 20 to 300 new events between readings; now and then so many that
        // the ring went round (an overflow gap).
        ring.AddEvents(random() % 20 == 0 ? 600 : 20 + static_cast<int>(random() % 281));
        at += 86400 * (20 + static_cast<std::time_t>(random() % 40));
      }
      const std::vector<kelvo::Byte> dump = ring.Dump(models[m] == 7300);
      char file[32];
      std::snprintf(file, sizeof file, "r%02d.bin", r);
      const std::filesystem::path path = folder / file;
      std::ofstream dumpFile(path, std::ios::binary);
      dumpFile.write(reinterpret_cast<const char*>(dump.data()),
                     static_cast<std::streamsize>(dump.size()));
      dumpFile.close();
      if (!dumpFile) return Failed(path);
      const struct timespec times[2] = {{at, 0}, {at, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
      if (!reports.empty()) {
        const auto report = kelvo::presentation::ReportFileBytes(dump, models[m]);
        std::snprintf(file, sizeof file, "r%02d-kv%dzd.txt", r, models[m]);
        const std::filesystem::path reportPath = std::filesystem::path(reports) / name / file;
        std::ofstream reportFile(reportPath, std::ios::binary);
        reportFile << *report;
        reportFile.close();
        if (!reportFile) return Failed(reportPath);
      }
    }
  }
  return 0;
}
