#pragma once
// The rule that puts the reception's captures into the archive, as a
// listener of the reception session: every capture the session judges
// (complete, wrong length, checksum failure) is handed over once its report
// files are written or have failed, so the report always comes first. A
// complete reading whose report files could not be written is listed all
// the same, as the archive keeps it.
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
  // Receives each capture to archive (tagged with `programVersion`).
  using ArchiveCapture = std::function<void(Capture capture, bool complete)>;
  // Receives the list lines (Windows-1250) of a complete reading whose
  // report files could not be written, as a saved report would list them.
  using ListUnsaved = std::function<void(const std::vector<std::string>& lines)>;

  ArchivingListener(std::string programVersion, ArchiveCapture archive);

  void SetUnsavedListing(ListUnsaved list) { listUnsaved_ = std::move(list); }

  void OnReceptionEnded() override;
  void OnReadingComplete(const ReceivedReading& received) override;
  void OnReportSaved(std::optional<PanelModel> model, const TReportResult& report) override;
  void OnReportFailed(const std::string& failureText) override;
  void OnDisturbedTransmission() override;

 private:
  // Hands over the reading the session closed last, if any.
  void ArchivePending();

  struct Pending {
    Reading reading;
    std::optional<PanelModel> reportModel;
    std::chrono::system_clock::time_point receivedAt;
    std::string device;
  };
  std::string programVersion_;
  ArchiveCapture archive_;
  ListUnsaved listUnsaved_;
  std::optional<Pending> pending_;
};

}  // namespace kelvo::archive
