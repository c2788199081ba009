#include "ui/panel_name_bar.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include "ui/archive_texts.h"

TPanelNameBar::TPanelNameBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PanelNameBar"));
  Title = new QLabel(QStringLiteral("Obiekt:"), this);
  Name = new QLineEdit(this);
  Name->setObjectName(QStringLiteral("PanelName"));
  Name->setPlaceholderText(QStringLiteral("nazwa obiektu lub centrali"));
  Name->setMinimumWidth(220);
  Save = new QPushButton(QStringLiteral("Zapisz"), this);
  Save->setObjectName(QStringLiteral("SavePanelName"));
  Message = new QLabel(this);
  Message->setObjectName(QStringLiteral("PanelNameMessage"));
  // A copy's long path goes on to a second line rather than widen the window.
  Message->setWordWrap(true);
  Retry = new QPushButton(QStringLiteral("Zapisz ponownie"), this);
  Retry->setObjectName(QStringLiteral("RetryArchive"));
  Retry->resize(Retry->sizeHint());  // as wide as its text until the layout places it
  Retry->hide();
  Title->setBuddy(Name);

  names_ = new QStringListModel(this);
  auto* completer = new QCompleter(names_, this);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  Name->setCompleter(completer);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(Title);
  row->addWidget(Name, 1);
  row->addWidget(Save);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addLayout(row);
  auto* messageRow = new QHBoxLayout;
  messageRow->setContentsMargins(0, 0, 0, 0);
  messageRow->addWidget(Message, 1);
  messageRow->addWidget(Retry, 0, Qt::AlignTop);
  layout->addLayout(messageRow);

  connect(Save, &QPushButton::clicked, this, &TPanelNameBar::Choose);
  connect(Retry, &QPushButton::clicked, this, &TPanelNameBar::RetryRequested);
  connect(Name, &QLineEdit::returnPressed, this, &TPanelNameBar::Choose);
  hide();
}

void TPanelNameBar::ShowNotice(const QString& text, bool failure) {
  Tell(text, failure);
  show();
}

void TPanelNameBar::Tell(const QString& text, bool failure, const QString& details) {
  Message->setStyleSheet(failure ? QStringLiteral("color: red") : QString());
  Message->setText(text);
  // The whole text where the line is too short, or the whole story.
  Message->setToolTip(details.isEmpty() ? text : details);
  Retry->hide();
}

void TPanelNameBar::Offer(const kelvo::archive::NamingProposal& proposal) {
  readingId_ = proposal.readingId;
  QStringList names;
  for (const std::string& name : proposal.names) names << QString::fromStdString(name);
  names_->setStringList(names);
  Name->setText(QString::fromStdString(proposal.prefill));
  Title->show();
  Name->show();
  Save->show();
  Name->setEnabled(true);
  Save->setEnabled(true);
  Tell(QString::fromStdString(ProposalMessage(proposal)), false);
  show();
}

void TPanelNameBar::ShowResult(const kelvo::archive::NamingResult& result) {
  Tell(QString::fromStdString(NamingMessage(result)), !result.Assigned());
}

void TPanelNameBar::ShowNotArchived(const QString& text, const QString& details) {
  readingId_ = 0;
  Title->hide();
  Name->hide();
  Save->hide();
  Tell(text, true, details);
  Retry->show();
  show();
}

void TPanelNameBar::Choose() {
  const QString name = Name->text().trimmed();
  if (readingId_ == 0) return;
  if (name.isEmpty()) {
    Tell(QStringLiteral("Podaj nazwę obiektu"), true);
    return;
  }
  emit NameChosen(static_cast<qint64>(readingId_), name);
}
