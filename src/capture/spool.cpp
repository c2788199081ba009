/*
 * Writes captures as JSON files that can wait in a folder, reads them back with checks, and moves
 * them into an archive. EntryOf alone fixes the format, for spooled and unsaved copies alike, and
 * ReadSpoolFile is its counterpart, so the two change together. ImportSpool goes through the files
 * in name order: each is read, matched against the archive's address and identity, stored, and
 * only then deleted. DamagedFiles carries what was already reported from one import to the next,
 * in a small list beside the captures.
 */
#include "capture/spool.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "archive/sha256.h"
#include "common/hex.h"
#include "common/safe_file.h"
#include "common/utc_time.h"

namespace kelvo::archive {
namespace {

// Fixed-width digits from the year down to the milliseconds stay in front, so sorting file names
// as text also sorts them by receive time, which SpoolFiles relies on.
std::string CompactUtc(TimePoint time) {
  std::string text = kelvo::FormatUtc(time);  // 2026-01-15T10:45:12.345Z
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  return text;  // 20260115T104512.345Z
}

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path,
                       const std::string& why) {
  throw ArchiveError("spool: cannot " + what + " " + path.string() + ": " + why);
}

}  // namespace

namespace {

// A capture as a spool file: its text and the name it goes under (receive
// time and a hash of the text).
struct SpoolEntry {
  std::string text;
  std::string stem;  // "20260115T104512.345Z-1a2b3c4d5e6f7a8b"
};

// Nothing here depends on when or where the file is written, so the same capture for the same
// target gives the same text and name. The keys keep the order they are added in, so moving,
// adding or renaming one changes the hash and with it the name.
SpoolEntry EntryOf(const Capture& capture, const SpoolTarget& target) {
  nlohmann::ordered_json json;
  json["format"] = "kelvo-spool";
  json["version"] = 1;
  json["received_utc"] = kelvo::FormatUtc(capture.receivedUtc);
  json["model"] = ModelNumber(capture.model);
  json["device"] = capture.device;
  json["program_version"] = capture.programVersion;
  json["panel"] = capture.panel ? nlohmann::ordered_json(*capture.panel) : nullptr;
  json["sha256"] = Sha256Hex(capture.raw);
  json["raw"] = HexOf(capture.raw);
  json["archive_id"] = target.identity;
  json["archive"] = target.address;
  SpoolEntry entry;
  // With the default handler dump throws on text that is not UTF-8, and the capture would not be
  // written; here such bytes become U+FFFD. The raw bytes are in hexadecimal and are not touched
  // by this.
  entry.text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string hash = Sha256Hex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(entry.text.data()), entry.text.size() - 1));
  entry.stem = CompactUtc(capture.receivedUtc) + "-" + hash.substr(0, 16);
  return entry;
}

void WritePrivate(const std::filesystem::path& file, std::string_view bytes) {
  const FileStatus status = WriteFileAtomically(file, bytes, FileAccess::OwnerOnly);
  if (!status.Ok()) Fail("write", file, status.Describe());
}

}  // namespace

std::filesystem::path SpoolCapture(const std::filesystem::path& folder, const Capture& capture,
                                   const SpoolTarget& target) {
  // A customer's site names and dumps: for the technician's eyes only.
  if (const std::error_code ec = kelvo::CreatePrivateFolders(folder))
    Fail("create the folder", folder, ec.message());
  const SpoolEntry entry = EntryOf(capture, target);
  const std::filesystem::path file = folder / (entry.stem + std::string(kSpoolExtension));
  WritePrivate(file, entry.text);
  return file;
}

UnsavedCopy WriteUnsavedCopy(const std::filesystem::path& folder, const Capture& capture,
                             const SpoolTarget& target) {
  if (const std::error_code ec = kelvo::CreatePrivateFolders(folder))
    Fail("create the folder", folder, ec.message());
  const SpoolEntry entry = EntryOf(capture, target);
  const std::string stem = std::string(kUnsavedPrefix) + entry.stem;
  // Once moved to the spool, the second file is found by its extension, while the .bin is passed
  // over. Its prefix sorts after digits, so it comes after the files named by SpoolCapture,
  // whatever its time.
  UnsavedCopy copy{folder / (stem + ".bin"), folder / (stem + std::string(kSpoolExtension))};
  WritePrivate(copy.raw, std::string_view(reinterpret_cast<const char*>(capture.raw.data()),
                                          capture.raw.size()));
  try {
    WritePrivate(copy.spoolFile, entry.text);
  } catch (const ArchiveError&) {
    RemoveUnsavedCopy(copy);  // both or neither
    throw;
  }
  return copy;
}

void RemoveUnsavedCopy(const UnsavedCopy& copy) {
  // Errors are dropped, so a file already gone is no matter, and in WriteUnsavedCopy the failure
  // to write stays the one that is thrown.
  std::error_code ec;
  std::filesystem::remove(copy.raw, ec);
  std::filesystem::remove(copy.spoolFile, ec);
}

Capture ReadSpoolFile(const std::filesystem::path& file) {
  SpoolTarget target;
  return ReadSpoolFile(file, target);
}

Capture ReadSpoolFile(const std::filesystem::path& file, SpoolTarget& target) {
  // The spool holds the program's own files: a link (to anything) is none.
  std::error_code ec;
  if (std::filesystem::is_symlink(file, ec))
    throw ArchiveError("spool: " + file.string() +
                       " is a symbolic link, which is refused: a spool file is the program's own "
                       "file, written there by it (the link is left as it is)");
  std::string text;
  const FileStatus status = ReadOwnFile(file, 1024 * 1024, text);
  if (!status.Ok()) Fail("read", file, status.Describe());
  try {
    const nlohmann::json json = nlohmann::json::parse(text);
    if (json.at("format") != "kelvo-spool" || json.at("version") != 1)
      throw ArchiveError("spool: " + file.string() + " is not a spooled capture");
    Capture capture;
    // The digest was taken over the raw bytes, not their hexadecimal text, so decoding comes
    // first. Empty bytes count as damage even when their digest matches.
    const auto raw = BytesOfHex(json.at("raw").get<std::string>());
    const auto received = ParseUtc(json.at("received_utc").get<std::string>());
    if (!raw || !received || raw->empty())
      throw ArchiveError("spool: " + file.string() + " is damaged");
    capture.raw = *raw;
    if (Sha256Hex(capture.raw) != json.at("sha256").get<std::string>())
      throw ArchiveError("spool: " + file.string() + " is damaged (its bytes do not match)");
    capture.receivedUtc = *received;
    // 0 is a capture of no model; any other number must be a panel model's.
    const int model = json.at("model").get<int>();
    capture.model = ModelOfNumber(model);
    if (model != 0 && !capture.model)
      throw ArchiveError("spool: " + file.string() + " is damaged (model " + std::to_string(model) +
                         " is no panel model)");
    capture.device = json.at("device").get<std::string>();
    capture.programVersion = json.at("program_version").get<std::string>();
    if (!json.at("panel").is_null()) capture.panel = json.at("panel").get<std::string>();
    // Unlike at(), value() accepts a missing key, and the empty address then leaves the decision
    // to ImportSpool's `unaddressed`.
    target.identity = json.value("archive_id", std::string());
    target.address = json.value("archive", std::string());
    return capture;
  } catch (const nlohmann::json::parse_error&) {
    // Its text (which may run to kilobytes) is not repeated.
    throw ArchiveError("spool: " + file.string() + " is damaged (not JSON)");
  } catch (const nlohmann::json::exception&) {
    // parse_error derives from this type, so its handler has to stand first.
    throw ArchiveError("spool: " + file.string() +
                       " is damaged (a field missing or of the wrong kind)");
  }
}

std::vector<std::filesystem::path> SpoolFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A missing or unreadable folder gives an empty list, and an error part way ends the loop with
  // the files found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == kSpoolExtension) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

// The spool files found damaged, each as it was then (size and time of its
// last change), kept in the spool folder: a damaged file is reported once,
// and again only once it has changed.
class DamagedFiles {
 public:
  explicit DamagedFiles(const std::filesystem::path& folder) : file_(folder / kDamagedList) {
    std::string text;
    if (!kelvo::ReadOwnFile(file_, 1 << 20, text).Ok()) return;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (const std::size_t tab = line.rfind('\t'); tab != std::string::npos)
        before_[line.substr(0, tab)] = line.substr(tab + 1);
      start = end + 1;
    }
  }

  // Whether the damage of `file` is news (not reported as it is now).
  bool News(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const std::string stamp = StampOf(file);
    // Recorded even when it is no news: Save(true) keeps only what is in now_, so a damaged file
    // not passed through here would be reported again next time.
    now_[name] = stamp;
    const auto it = before_.find(name);
    return it == before_.end() || it->second != stamp;
  }

  // Keeps the list for the next time: the files still damaged, and those
  // not looked at this time (`all` false) as they were.
  void Save(bool all) {
    // insert leaves keys that are already there, so the stamps taken this time win over the older
    // ones.
    if (!all) now_.insert(before_.begin(), before_.end());
    if (now_ == before_) return;
    std::error_code ec;
    if (now_.empty()) {
      std::filesystem::remove(file_, ec);
      return;
    }
    std::string text;
    for (const auto& [name, stamp] : now_) text += name + "\t" + stamp + "\n";
    kelvo::WriteFileAtomically(file_, text, kelvo::FileAccess::OwnerOnly);
  }

 private:
  static constexpr const char* kDamagedList = ".damaged";

  static std::string StampOf(const std::filesystem::path& file) {
    struct stat st {};
    // lstat describes a link itself, not what it points to, which suits the links ReadSpoolFile
    // refuses. Stamps are only compared for equality, so the nanoseconds need no padding: 512
    // bytes changed at 1700000000 s and 5 ns give "512:1700000000.5".
    if (::lstat(file.c_str(), &st) != 0) return "gone";
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  }

  std::filesystem::path file_;
  std::map<std::string, std::string> before_, now_;
};

}  // namespace

SpoolImport ImportSpool(Archive& archive, const std::filesystem::path& folder, bool unaddressed) {
  SpoolImport result;
  DamagedFiles damaged(folder);
  bool all = true;
  for (const std::filesystem::path& file : SpoolFiles(folder)) {
    Capture capture;
    SpoolTarget target;
    try {
      capture = ReadSpoolFile(file, target);
    } catch (const ArchiveError& error) {
      if (damaged.News(file)) result.problems.push_back(error.what());
      continue;
    }
    // Only into the archive it was meant for: a copy of that archive (the
    // same identity elsewhere) or another one never swallows it.
    const bool mine = target.address.empty()
                          ? unaddressed
                          : target.address == archive.Where().Address() &&
                                (target.identity.empty() || target.identity == archive.Identity());
    // With the address equal, an empty identity is enough but a different one is not; without an
    // address `unaddressed` alone decides. Files left here are counted at every import that
    // reaches them and are not put on the damaged list.
    if (!mine) {
      ++result.elsewhere;
      continue;
    }
    try {
      const StoreResult stored = archive.Store(capture);
      // A refusal does not stop the import: the file is still deleted and counted below, so this
      // text is the only notice of it.
      if (!stored.refusal.empty())
        result.problems.push_back("spool: " + file.string() + ": " + stored.refusal +
                                  (stored.panel ? std::string()
                                                : " (reading " + std::to_string(stored.readingId) +
                                                      " is archived unassigned)"));
    } catch (const ArchiveError& error) {
      result.problems.push_back(error.what());
      all = false;
      break;
    } catch (const std::invalid_argument& error) {
      if (damaged.News(file))
        result.problems.push_back("spool: " + file.string() + ": " + error.what());
      continue;
    }
    std::error_code ec;
    // Deleting after storing means an interruption leaves a file too many, not a capture lost. A
    // failed removal is ignored: the file counts as imported and comes up again next time.
    std::filesystem::remove(file, ec);
    ++result.imported;
  }
  damaged.Save(all);
  return result;
}

}  // namespace kelvo::archive
