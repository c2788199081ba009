#pragma once
// "Plik -> Archiwum": the archive of readings as the technician browses it.
// The panels (with the unassigned readings in their own entry at the top),
// the selected panel's readings and its stitched history. The window is a
// view on the archive interface: it asks the archive and shows the answers.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "archive/archive.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QDialog;

class TArchiveWindow : public QWidget {
  Q_OBJECT

 public:
  // Asks which panel a reading goes to: the panel names offered and the
  // reading's panel now; nullopt when the technician cancels.
  using AskPanel = std::function<std::optional<QString>(QWidget* parent, const QStringList& names,
                                                        const QString& current)>;

  // Panel list columns.
  enum PanelColumn { kPanelName, kPanelModel, kPanelReadings, kPanelEvents, kPanelLast };
  // Readings list columns.
  enum ReadingColumn {
    kReadingId,
    kReadingReceived,
    kReadingVerdict,
    kReadingEvents,
    kReadingNew,
    kReadingDevice
  };
  // History list columns.
  enum HistoryColumn { kHistorySeq, kHistoryStamp, kHistoryText };

  explicit TArchiveWindow(kelvo::archive::Archive& archive, QWidget* parent = nullptr);
  ~TArchiveWindow() override;

  void SetAskPanel(AskPanel ask) { askPanel_ = std::move(ask); }

  // Reads the panels again; the selection stays where it was when it can.
  void Refresh();
  // Selects a panel by name, or the unassigned readings.
  bool SelectPanel(const QString& name);
  void SelectUnassigned();
  // Selects a reading of the list by its id.
  bool SelectReading(std::int64_t id);

  // "Pokaż raport": the selected reading's report as the main list shows it.
  void ShowReport();
  // "Przenieś do obiektu…": assigns the selected reading to a panel.
  void MoveReading();

  // The controls, for the program and its tests.
  QLineEdit* Search;
  QTreeWidget* Panels;
  QTreeWidget* Readings;
  QTreeWidget* History;
  QPushButton* ShowReportButton;
  QPushButton* MoveButton;
  QLabel* Notice;   // what went wrong (red) or what was done
  QDialog* Report;  // the report window of "Pokaż raport"
  QPlainTextEdit* ReportText;

  // The text of the unassigned readings' entry.
  static QString UnassignedTitle();

 signals:
  // A request failed (the archive went away): the reason, told in red.
  void ArchiveFailed(const QString& reason);

 private:
  void FillPanels();
  void PanelChosen();
  void FillReadings();
  void FillHistory(const kelvo::archive::PanelInfo& panel);
  void ReadingChosen();
  void Filter(const QString& text);
  void Tell(const QString& text, bool failure);
  std::optional<std::int64_t> SelectedReading() const;
  // Runs an archive request; an archive failure is shown and gives false.
  bool Guard(const std::function<void()>& request);

  kelvo::archive::Archive& archive_;
  AskPanel askPanel_;
  // The panel shown: nullopt for none, an empty string for the unassigned.
  std::optional<std::string> shown_;
};
