#include "archive/archiving_listener.h"

#include <utility>

#include "report/report_files.h"
#include "report/report_lines.h"

namespace kelvo::archive {

ArchivingListener::ArchivingListener(std::string programVersion, ArchiveCapture archive)
    : programVersion_(std::move(programVersion)), archive_(std::move(archive)) {}

void ArchivingListener::OnReceptionEnded() {
  ArchivePending();  // a reading no report followed (never left unarchived)
}

void ArchivingListener::OnReadingComplete(const ReceivedReading& received) {
  ArchivePending();
  pending_ = Pending{received.reading, received.reportModel, received.receivedAt, received.device};
}

void ArchivingListener::OnReportSaved(std::optional<PanelModel> /*model*/,
                                      const TReportResult& /*report*/) {
  ArchivePending();
}

void ArchivingListener::OnReportFailed(const std::string& /*failureText*/) {
  // The report files failed (a folder that cannot be written): the reading
  // is archived all the same and still listed.
  if (pending_ && pending_->reading.Complete() && listUnsaved_) {
    Reading forList = pending_->reading;
    forList.model = pending_->reportModel;
    std::vector<std::string> lines;
    CopyReportLines(ReportText(forList), lines);
    listUnsaved_(lines);
  }
  ArchivePending();
}

void ArchivingListener::OnDisturbedTransmission() {
  ArchivePending();
}

void ArchivingListener::ArchivePending() {
  if (!pending_) return;
  const Pending pending = std::move(*pending_);
  pending_.reset();
  archive_(
      CaptureOfReading(pending.reading,
                       std::chrono::time_point_cast<std::chrono::milliseconds>(pending.receivedAt),
                       pending.device, programVersion_),
      pending.reading.Complete());
}

}  // namespace kelvo::archive
