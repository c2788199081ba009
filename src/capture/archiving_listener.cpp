/*
 * Collects the reads of a reception and hands each to the archive callback once the outcome is
 * known. Reads gather in reception_ until the reception ends, then move as a batch into pending_,
 * where the judged reading joins them. A saved report, a failed one or a disturbed transmission
 * flushes the batch through ArchivePending.
 */
#include "capture/archiving_listener.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "report/report_files.h"
#include "report/report_lines.h"

namespace kelvo::archive {
namespace {

TimePoint Millis(std::chrono::system_clock::time_point at) {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(at);
}

}  // namespace

ArchivingListener::ArchivingListener(std::string programVersion, ArchiveCapture archive)
    : programVersion_(std::move(programVersion)), archive_(std::move(archive)) {}

void ArchivingListener::OnReceptionRead(const ReceptionRead& read) {
  reception_.push_back(Read{read.bytes, read.model, read.receivedAt, read.device});
}

void ArchivingListener::OnReceptionEnded() {
  ArchivePending();  // a reading no report followed (never left unarchived)
  pending_ = Pending{std::move(reception_), std::nullopt};
  reception_.clear();
}

void ArchivingListener::OnReadingComplete(const ReceivedReading& received) {
  // A reading still waiting is flushed first, or this one would overwrite it; a batch without a
  // reading is kept, since this reading belongs to it.
  if (pending_ && pending_->reading) ArchivePending();
  if (!pending_) pending_.emplace();
  pending_->reading =
      Judged{received.reading, received.reportModel, received.receivedAt, received.device};
}

void ArchivingListener::OnReportSaved(std::optional<PanelModel> /*model*/,
                                      const ReportResult& /*report*/) {
  ArchivePending();
}

void ArchivingListener::OnReportFailed(const std::string& /*failureText*/) {
  // The report files failed (a folder that cannot be written): the reading
  // is archived all the same and still listed.
  if (pending_ && pending_->reading && pending_->reading->reading.Complete() && listUnsaved_) {
    // The report model goes into a copy, so the reading archived below keeps its own model.
    Reading forList = pending_->reading->reading;
    forList.model = pending_->reading->reportModel;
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
  // Emptied before the callbacks run, so a second call finds nothing and no capture is handed over
  // twice.
  Pending pending = std::move(*pending_);
  pending_.reset();
  const auto archiveReading = [&](const Judged& judged) {
    archive_(
        CaptureOfReading(judged.reading, Millis(judged.receivedAt), judged.device, programVersion_),
        judged.reading.Complete());
  };
  // The reading is of the last read judged: the last one with its bytes.
  auto own = pending.reads.end();
  if (pending.reading) {
    const auto found =
        std::find_if(pending.reads.rbegin(), pending.reads.rend(),
                     [&](const Read& read) { return read.bytes == pending.reading->reading.raw; });
    // base() points one past the match. With reads A, B, A and raw A, the search from the back
    // stops at index 2, base() is end() and prev gives index 2.
    if (found != pending.reads.rend()) own = std::prev(found.base());
  }
  for (auto it = pending.reads.begin(); it != pending.reads.end(); ++it) {
    if (it == own) {
      archiveReading(*pending.reading);
      continue;
    }
    Capture capture;
    capture.raw = std::move(it->bytes);
    capture.model = it->model;
    capture.receivedUtc = Millis(it->receivedAt);
    capture.device = std::move(it->device);
    capture.programVersion = programVersion_;
    archive_(std::move(capture), false);
  }
  // No read has the reading's bytes, or there were no reads: it goes last rather than being lost.
  if (pending.reading && own == pending.reads.end()) archiveReading(*pending.reading);
}

}  // namespace kelvo::archive
