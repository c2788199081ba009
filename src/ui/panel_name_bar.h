#pragma once
// The "Obiekt:" bar under the event list. A complete reading that continues
// one panel's history has been filed to it already: the bar says so, and
// "Zmień…" brings the name field to file it elsewhere. Otherwise it offers a
// name for the panel the reading came from (the last name used, or one of
// the panels it fits), with the known names of the same model to complete
// from; Enter or "Zapisz" asks for the name to be given. The reading is in
// the archive either way. Once the reading is in a panel, a line under it
// says what is open there, with a link to the archive window at that panel.
// The bar also tells, in red, when a reading could only be kept in the
// spool, and at the start how many readings wait for a name.

#include <QWidget>

#include <cstddef>
#include <cstdint>

#include "capture/naming.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;

class PanelNameBar : public QWidget {
  Q_OBJECT

 public:
  explicit PanelNameBar(QWidget* parent = nullptr);

  // Shows the field for a reading just archived.
  void Offer(const kelvo::archive::NamingProposal& proposal);
  // A reading filed by itself to the one panel it continues; "Zmień…"
  // brings the field back, with that panel's name and these names.
  void ShowFiled(const kelvo::archive::NamingResult& result,
                 const kelvo::archive::NamingProposal& proposal);
  // What came of naming it.
  void ShowResult(const kelvo::archive::NamingResult& result);
  // What is open at `panel` after the reading: the line under the bar.
  void ShowOpenConditions(const QString& panel, const QString& text, bool failure);
  // Readings in no panel when the archive opens, and "Archiwum".
  void ShowUnassigned(std::size_t count);
  // A reading or readings not archived (in the spool, or held in memory):
  // the short text, the whole story in its tooltip, and "Zapisz ponownie";
  // the field is hidden.
  void ShowNotArchived(const QString& text, const QString& details);
  // A notice of its own (in red when `failure`), the field as it is.
  void ShowNotice(const QString& text, bool failure);
  // The list no longer shows the reading the bar speaks of (another model
  // chosen, the next reception begun): what the bar said of it goes. A
  // notice about no reading in particular (not archived, readings in no
  // panel) stays.
  void ForgetReading();

  // The reading the field names (0: none).
  std::int64_t ReadingId() const { return readingId_; }

  QLabel* Title;
  QLineEdit* Name;
  QPushButton* Save;
  QLabel* Message;  // wraps at the bar's width
  QPushButton* Retry;
  QPushButton* Change;       // "Zmień…": the field for a reading filed by itself
  QPushButton* OpenArchive;  // "Archiwum": where the readings without a panel are
  QLabel* OpenConditions;    // "Otwarte: …" and the link "szczegóły"

 signals:
  void NameChosen(qint64 readingId, const QString& name);
  void RetryRequested();
  // "szczegóły": the archive window at this panel.
  void DetailsRequested(const QString& panel);
  // "Archiwum": the archive window at the readings in no panel.
  void UnassignedRequested();

 private:
  void Choose();
  void Tell(const QString& text, bool failure, const QString& details = {});
  // The name row as it is for a new reading: the field, or "Zmień…".
  void ShowField(bool field);
  // A notice about no reading of its own: the name row is hidden.
  void ShowWithoutReading(const QString& text, bool failure, const QString& details = {});
  void SetNames(const kelvo::archive::NamingProposal& proposal);

  QStringListModel* names_;
  QHBoxLayout* messageRow_;  // the message, its buttons, the rest of the line
  std::int64_t readingId_ = 0;
  QString panel_;  // the panel the line under the bar speaks of
};
