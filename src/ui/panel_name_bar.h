#pragma once
// The "Obiekt:" bar under the event list: after a complete reading it offers
// a name for the panel the reading came from (the archive's suggestion, else
// the last name used), with the known names of the same model to complete
// from. Enter or "Zapisz" asks for the name to be given; the reading is in
// the archive already either way. The bar also tells, in red, when a reading
// could only be kept in the spool.

#include <QWidget>

#include <cstdint>

#include "archive/naming.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;

class TPanelNameBar : public QWidget {
  Q_OBJECT

 public:
  explicit TPanelNameBar(QWidget* parent = nullptr);

  // Shows the field for a reading just archived.
  void Offer(const kelvo::archive::NamingProposal& proposal);
  // What came of naming it.
  void ShowResult(const kelvo::archive::NamingResult& result);
  // A reading or readings not archived (in the spool, or held in memory):
  // the short text, the whole story in its tooltip, and "Zapisz ponownie";
  // the field is hidden.
  void ShowNotArchived(const QString& text, const QString& details);
  // A notice of its own (in red when `failure`), the field as it is.
  void ShowNotice(const QString& text, bool failure);

  // The reading the field names (0: none).
  std::int64_t ReadingId() const { return readingId_; }

  QLabel* Title;
  QLineEdit* Name;
  QPushButton* Save;
  QLabel* Message;  // wraps at the bar's width
  QPushButton* Retry;

 signals:
  void NameChosen(qint64 readingId, const QString& name);
  void RetryRequested();

 private:
  void Choose();
  void Tell(const QString& text, bool failure, const QString& details = {});

  QStringListModel* names_;
  std::int64_t readingId_ = 0;
};
