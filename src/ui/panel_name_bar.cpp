/*
 * Switches one set of widgets between a reading that can be named, a reading already filed and
 * notices that concern no single reading. Offer and ShowFiled record the reading through SetNames,
 * pick the name field or "Zmień…" through ShowField and write the text through Tell. Choose only
 * emits NameChosen; the outcome is shown when ShowResult is called. readingId_ ties these
 * together: 0 means that there is nothing to name, and both Choose and ForgetReading then do
 * nothing. Tell resets the message row, so whatever a notice adds to that row has to come after
 * it.
 */
#include "ui/panel_name_bar.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include "presentation/archive_texts.h"

using kelvo::presentation::FiledMessage;
using kelvo::presentation::NamingMessage;
using kelvo::presentation::ProposalMessage;
using kelvo::presentation::UnassignedReadingsMessage;

PanelNameBar::PanelNameBar(QWidget* parent) : QWidget(parent) {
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
  Change = new QPushButton(QStringLiteral("Zmień…"), this);
  Change->setObjectName(QStringLiteral("ChangePanel"));
  Change->hide();
  OpenArchive = new QPushButton(QStringLiteral("Archiwum"), this);
  OpenArchive->setObjectName(QStringLiteral("OpenArchive"));
  OpenArchive->hide();
  OpenConditions = new QLabel(this);
  OpenConditions->setObjectName(QStringLiteral("PanelOpenConditions"));
  OpenConditions->setTextFormat(Qt::RichText);
  OpenConditions->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
  // Its line is kept while it is empty: the list does not jump when it shows.
  QSizePolicy keep = OpenConditions->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  OpenConditions->setSizePolicy(keep);
  OpenConditions->hide();
  Title->setBuddy(Name);

  // The completer stays on this one model; SetNames replaces the model's strings for each
  // proposal. With MatchContains, typing "szkoła" also finds a name that has the word in its
  // middle.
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
  messageRow_ = new QHBoxLayout;
  messageRow_->setContentsMargins(0, 0, 0, 0);
  messageRow_->addWidget(Message, 1);
  messageRow_->addWidget(Change, 0, Qt::AlignTop);
  messageRow_->addWidget(Retry, 0, Qt::AlignTop);
  messageRow_->addWidget(OpenArchive, 0, Qt::AlignTop);
  // Takes the spare width only once ShowUnassigned has dropped the message's stretch factor to 0;
  // until then the message takes it.
  messageRow_->addStretch(0);
  layout->addLayout(messageRow_);
  layout->addWidget(OpenConditions);

  connect(Save, &QPushButton::clicked, this, &PanelNameBar::Choose);
  connect(Retry, &QPushButton::clicked, this, &PanelNameBar::RetryRequested);
  connect(Name, &QLineEdit::returnPressed, this, &PanelNameBar::Choose);
  connect(Change, &QPushButton::clicked, this, [this] {
    ShowField(true);
    Name->setFocus();
    Name->selectAll();
  });
  connect(OpenArchive, &QPushButton::clicked, this, &PanelNameBar::UnassignedRequested);
  // The link's target is ignored: panel_ is read at the click, so the signal names the panel last
  // given to ShowOpenConditions.
  connect(OpenConditions, &QLabel::linkActivated, this, [this] { emit DetailsRequested(panel_); });
  hide();
}

// Leaves readingId_ and the name row alone, so a reading on offer can still be named, but Tell
// hides the "Zapisz ponownie" and "Archiwum" buttons of an earlier notice.
void PanelNameBar::ShowNotice(const QString& text, bool failure) {
  Tell(text, failure);
  show();
}

void PanelNameBar::ForgetReading() {
  // A zero id means that the bar holds a notice about no reading, which has to stay, or is already
  // empty.
  if (readingId_ == 0) return;
  readingId_ = 0;
  panel_.clear();
  Name->clear();
  Message->clear();
  Message->setToolTip(QString());
  OpenConditions->hide();
  hide();
}

void PanelNameBar::Tell(const QString& text, bool failure, const QString& details) {
  // Undoes the factor 0 that ShowUnassigned sets; without this the next long message would not get
  // the full width.
  messageRow_->setStretchFactor(Message, 1);
  Message->setStyleSheet(failure ? QStringLiteral("color: red") : QString());
  Message->setText(text);
  // The whole text where the line is too short, or the whole story.
  Message->setToolTip(details.isEmpty() ? text : details);
  // Both buttons belong to one notice each, so every new message starts without them;
  // ShowNotArchived and ShowUnassigned show theirs after this call.
  Retry->hide();
  OpenArchive->hide();
}

void PanelNameBar::ShowField(bool field) {
  Title->setVisible(field);
  Name->setVisible(field);
  Save->setVisible(field);
  Change->setVisible(!field);
  Name->setEnabled(true);
  Save->setEnabled(true);
}

void PanelNameBar::SetNames(const kelvo::archive::NamingProposal& proposal) {
  readingId_ = proposal.readingId;
  QStringList names;
  for (const std::string& name : proposal.names) names << QString::fromStdString(name);
  names_->setStringList(names);
  OpenConditions->hide();  // until the reading is in a panel
}

void PanelNameBar::Offer(const kelvo::archive::NamingProposal& proposal) {
  SetNames(proposal);
  Name->setText(QString::fromStdString(proposal.prefill));
  ShowField(true);
  Tell(QString::fromStdString(ProposalMessage(proposal)), false);
  show();
}

void PanelNameBar::ShowFiled(const kelvo::archive::NamingResult& result,
                             const kelvo::archive::NamingProposal& proposal) {
  SetNames(proposal);
  // Filled although the field is about to be hidden: "Zmień…" shows it again with this name
  // selected, ready to be typed over.
  Name->setText(QString::fromStdString(result.panel));
  ShowField(false);
  Tell(QString::fromStdString(FiledMessage(result)), false);
  show();
}

// Neither the field nor readingId_ changes here, so after a failure, shown in red, another name
// can be chosen for the same reading.
void PanelNameBar::ShowResult(const kelvo::archive::NamingResult& result) {
  Tell(QString::fromStdString(NamingMessage(result)), !result.Assigned());
}

void PanelNameBar::ShowOpenConditions(const QString& panel, const QString& text, bool failure) {
  panel_ = panel;
  OpenConditions->setStyleSheet(failure ? QStringLiteral("color: red") : QString());
  // The label is rich text, so the plain text is escaped before the link is added: "A < B" goes in
  // as "A &lt; B" and is not taken for markup.
  OpenConditions->setText(text.toHtmlEscaped() +
                          QStringLiteral(" — <a href=\"panel\">szczegóły</a>"));
  OpenConditions->setToolTip(panel);
  OpenConditions->show();
  show();
}

void PanelNameBar::ShowWithoutReading(const QString& text, bool failure, const QString& details) {
  // With the id cleared Choose emits nothing, and a later ForgetReading leaves this notice
  // standing.
  readingId_ = 0;
  Title->hide();
  Name->hide();
  Save->hide();
  Change->hide();
  OpenConditions->hide();
  Tell(text, failure, details);
  show();
}

void PanelNameBar::ShowUnassigned(std::size_t count) {
  ShowWithoutReading(
      QString::fromStdString(UnassignedReadingsMessage(count)) + QStringLiteral(" —"), false);
  // "Archiwum" right after the short text it finishes, the rest of the line empty.
  messageRow_->setStretchFactor(Message, 0);
  // Shown after ShowWithoutReading, whose call to Tell has just hidden it.
  OpenArchive->show();
}

void PanelNameBar::ShowNotArchived(const QString& text, const QString& details) {
  ShowWithoutReading(text, true, details);
  Retry->show();
}

void PanelNameBar::Choose() {
  const QString name = Name->text().trimmed();
  // Tested before the empty name, so without a reading there is no request to enter a name either.
  if (readingId_ == 0) return;
  if (name.isEmpty()) {
    Tell(QStringLiteral("Podaj nazwę obiektu"), true);
    return;
  }
  // The field keeps its text, trimmed only in the signal.
  emit NameChosen(static_cast<qint64>(readingId_), name);
}
