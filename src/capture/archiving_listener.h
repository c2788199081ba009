#pragma once
// The rule that puts the reception's captures into the archive, as a
// listener of the reception session: every read of a reception is a capture
// of its own, handed over once the reception's report files are written or
// have failed, so the report always comes first. The read the reception's
// reading was decoded from (complete, wrong length, checksum failure) goes
// as the reading the window judged; the reads before and after it in the
// same reception (a dump that paused, one longer than a read, two dumps back
// to back, stray bytes after a dump, a read cut short with the bytes it had
// read) go too, in the order received, so that the archive holds every byte
// of the reception and the dump can be decoded again from them. Noise
// outside a reception is not archived. A complete reading whose report files
// could not be written is listed all the same, as the archive keeps it.
//
// It runs on the session's thread and only hands captures on: where they go
// (a recorder's thread, say) is its owner's business.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/reading.h"
#include "archive/archive.h"
#include "session/reception_session.h"

namespace kelvo::archive {

class ArchivingListener : public SessionListener {
 public:
  // Receives each capture to archive (tagged with `programVersion`);
  // `complete` only for the reception's reading when it is complete (the
  // one the window reported, to be offered for naming).
  using ArchiveCapture = std::function<void(Capture capture, bool complete)>;
  // Receives the list lines (Windows-1250) of a complete reading whose
  // report files could not be written, as a saved report would list them.
  using ListUnsaved = std::function<void(const std::vector<std::string>& lines)>;

  ArchivingListener(std::string programVersion, ArchiveCapture archive);

  void SetUnsavedListing(ListUnsaved list) { listUnsaved_ = std::move(list); }

  void OnReceptionRead(const ReceptionRead& read) override;
  void OnReceptionEnded() override;
  void OnReadingComplete(const ReceivedReading& received) override;
  void OnReportSaved(std::optional<PanelModel> model, const ReportResult& report) override;
  void OnReportFailed(const std::string& failureText) override;
  void OnDisturbedTransmission() override;

 private:
  // Hands over the reads of the reception the session closed last, if any.
  void ArchivePending();

  struct Read {
    std::vector<std::uint8_t> bytes;
    std::optional<PanelModel> model;
    std::chrono::system_clock::time_point receivedAt;
    std::string device;
  };
  struct Judged {
    Reading reading;
    std::optional<PanelModel> reportModel;
    std::chrono::system_clock::time_point receivedAt;
    std::string device;
  };
  struct Pending {
    std::vector<Read> reads;        // in the order received
    std::optional<Judged> reading;  // the reception's reading, when it has one
  };
  std::string programVersion_;
  ArchiveCapture archive_;
  ListUnsaved listUnsaved_;
  std::vector<Read> reception_;  // the reads of the reception under way
  std::optional<Pending> pending_;
};

}  // namespace kelvo::archive
