#include "ui/Unit1.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/codepage.h"
#include "platform/list_view.h"
#include "platform/session_adapters.h"
#include "platform/ttimer.h"
#include "report/catalogue.h"
#include "report/report_files.h"
#include "ui/app_settings.h"
#include "ui/elided_label.h"
#include "ui/error_box.h"
#include "ui/form1_design.h"
#include "ui/notice_log.h"
#include "ui/radio_group.h"

using kelvo::GuidanceEvent;
using kelvo::LabelChange;

namespace {

// Design captions are UTF-8 in the source; the program holds Windows-1250.
std::string Cp1250(std::string_view utf8) {
  return kelvo::Utf8ToCp1250(utf8);
}

// The screen shows Windows-1250 text converted.
QString Display(const std::string& cp1250) {
  return QString::fromStdString(kelvo::Cp1250ToUtf8(cp1250));
}

QFont DesignFont(std::initializer_list<const char*> families, int pixels, bool bold = false) {
  QFont font;
  QStringList names;
  for (const char* f : families) names << QString::fromLatin1(f);
  font.setFamilies(names);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// A menu text with the '&' of its mnemonic before the first `key` letter.
QString WithMnemonic(std::string_view utf8, char key) {
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  const qsizetype at = text.indexOf(QLatin1Char(key));
  if (at >= 0) text.insert(at, QLatin1Char('&'));
  return text;
}

QFont WindowFont() {
  return kelvo::ProgramFont();
}
QFont TitleFont() {
  return DesignFont({"Fixedsys", "Liberation Mono", "DejaVu Sans Mono"}, 12, true);
}

}  // namespace

namespace kelvo {
namespace {

// "Port COM2 (/dev/ttyS1) nie jest otwarty: brak urządzenia" (UTF-8).
std::string PortNotOpenText(const PortFailure& failure) {
  std::string reason;
  switch (failure.error.code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      reason = kReasonNoDevice;
      break;
    case EBUSY:
      reason = kReasonBusy;
      break;
    case EACCES:
    case EPERM:
      reason = kReasonNoPermission;
      break;
    case ENOTTY:
      reason = kReasonNotSerial;
      break;
    case EIO:
      reason = kReasonDeviceError;
      break;
    default:
      reason = std::string(kReasonOther) + std::to_string(failure.error.code);
      break;
  }
  return "Port " + failure.port + " (" + failure.device + ") " + std::string(kPortNotOpen) + ": " +
         reason;
}

}  // namespace
}  // namespace kelvo

TForm1::TForm1(const Options& options, QWidget* parent) : QMainWindow(parent), options_(options) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Display(Cp1250(kelvo::kForm1Caption)));
  setFont(WindowFont());
  auto* client = new QWidget(this);
  client->setAutoFillBackground(true);
  setCentralWidget(client);

  // Labels of the design.
  Label3 = MakeLabel("Label3");
  Label11 = MakeLabel("Label11");
  Label4 = MakeLabel("Label4");
  Label2 = MakeLabel("Label2");
  Label15 = MakeLabel("Label15");
  Label7 = MakeLabel("Label7");
  Label8 = MakeLabel("Label8");
  Label16 = MakeLabel("Label16");
  Label5 = MakeLabel("Label5");
  Label12 = MakeLabel("Label12");
  Label1 = MakeLabel("Label1");
  Label18 = MakeLabel("Label18");
  Label9 = MakeLabel("Label9");
  Label10 = MakeLabel("Label10");
  Label6 = MakeLabel("Label6");
  Label13 = MakeLabel("Label13");
  Label14 = MakeLabel("Label14");
  Label17 = MakeLabel("Label17");
  for (QLabel* title : {Label11, Label4, Label2, Label15}) {
    title->setFont(TitleFont());
  }
  Label1->setFont(DesignFont({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 16, true));
  Label1->setAlignment(Qt::AlignCenter);
  Label18->setFont(DesignFont({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 16));
  for (QLabel* notice : {Label9, Label10, Label6, Label13}) {
    notice->setFont(DesignFont({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 13));
    notice->adjustSize();
  }
  Label14->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
  label1Width_ = Label1->width();

  Button1 = new QPushButton(Display(Cp1250(kelvo::kButton1.caption)), client);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setAccessibleName(Button1->text());
  Button1->setGeometry(kelvo::kButton1.left, kelvo::kButton1.top, kelvo::kButton1.width,
                       kelvo::kButton1.height);

  ProgressBar1 = new QProgressBar(client);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setAccessibleName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, kelvo::kProgressMax);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(kelvo::kProgressBar1.left, kelvo::kProgressBar1.top,
                            kelvo::kProgressBar1.width, kelvo::kProgressBar1.height);

  auto items = [](const auto& list) {
    QStringList out;
    for (std::string_view item : list) out << Display(Cp1250(item));
    return out;
  };
  RadioGroup1 = new TRadioGroup(Display(Cp1250(kelvo::kRadioGroup1.caption)),
                                items(kelvo::kModelItems), client);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  RadioGroup1->setGeometry(kelvo::kRadioGroup1.left, kelvo::kRadioGroup1.top,
                           kelvo::kRadioGroup1.width, kelvo::kRadioGroup1.height);
  RadioGroup2 = new TRadioGroup(Display(Cp1250(kelvo::kRadioGroup2.caption)),
                                items(kelvo::kPortItems), client);
  RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
  RadioGroup2->setGeometry(kelvo::kRadioGroup2.left, kelvo::kRadioGroup2.top,
                           kelvo::kRadioGroup2.width, kelvo::kRadioGroup2.height);

  RichEdit1 = new ListView(client);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setGeometry(kelvo::kRichEdit1.left, kelvo::kRichEdit1.top, kelvo::kRichEdit1.width,
                         kelvo::kRichEdit1.height);
  // An empty list at start, with the first step as a hint until a model is
  // chosen (no list line: nothing of it is printed).
  RichEdit1->setPlaceholderText(Display(Cp1250(kelvo::kStartHint)));

  // Main menu "Plik".
  // Each with its mnemonic (Alt+P opens "Plik"); Ctrl+P prints.
  QMenu* plik = menuBar()->addMenu(WithMnemonic(kelvo::kMenuPlik, 'P'));
  plik->setObjectName(QStringLiteral("Plik1"));
  Ustawieniadrukarki1 = plik->addAction(WithMnemonic(kelvo::kMenuPrinterSetup, 'r'));
  Ustawieniadrukarki1->setObjectName(QStringLiteral("Ustawieniadrukarki1"));
  Drukuj1 = plik->addAction(WithMnemonic(kelvo::kMenuPrint, 'D'));
  Drukuj1->setObjectName(QStringLiteral("Drukuj1"));
  Drukuj1->setShortcut(QKeySequence::Print);
  Archiwum1 = plik->addAction(WithMnemonic("Archiwum", 'A'));
  Archiwum1->setObjectName(QStringLiteral("Archiwum1"));
  Wyj1 = plik->addAction(WithMnemonic(kelvo::kMenuExit, 'W'));
  Wyj1->setObjectName(QStringLiteral("Wyj1"));
  plik->addSeparator();

  ComPort1 = new TComPort(this);
  ComPort1->setObjectName(QStringLiteral("ComPort1"));
  for (const auto& [name, device] : options_.ports) ComPort1->MapPort(name, device);
  ComPort1->SetTlsCaFile(options_.tlsCaFile);
  Timer1 = new TTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));

  SizeControlsToText();
  resize(kelvo::kForm1Width - 8 + leftShift_, kelvo::kForm1Height - 27 + downShift_);

  // Construction: hide the titles, notices and guidance texts, open the port.
  for (QLabel* label : {Label11, Label4, Label2, Label6, Label7, Label16, Label8, Label9, Label10,
                        Label13, Label1, Label12, Label5}) {
    label->hide();
  }
  // No model title until a model is chosen.
  Label15->hide();
  Label14->hide();
  Label17->hide();
  line_ = std::make_unique<ComPortLine>(*ComPort1);
  timer_ = std::make_unique<TimerReception>(*Timer1);
  session_ = std::make_unique<kelvo::ReceptionSession>(
      *line_, *timer_,
      kelvo::SessionSettings{
          std::chrono::milliseconds(options_.receptionMs), options_.readInterval, {}});
  session_->AddListener(this);
  // The list shows and prints the texts of the model chosen as that model's
  // panels mean them (the report files keep the panel's bytes).
  RichEdit1->SetShownForm([this](std::string line) {
    return kelvo::ShownText(kelvo::PanelModelFromCode(State().modelCode), std::move(line));
  });
  if (const auto error = session_->Start()) throw EComPort(error->text, error->code);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Wyj1, &QAction::triggered, this, &TForm1::Wyj1Click);
  connect(Drukuj1, &QAction::triggered, this, &TForm1::Drukuj1Click);
  connect(Ustawieniadrukarki1, &QAction::triggered, this, &TForm1::Ustawieniadrukarki1Click);
  connect(RadioGroup1, &TRadioGroup::Clicked, this, &TForm1::RadioGroup1Click);
  connect(RadioGroup1, &TRadioGroup::ClickedAgain, this, &TForm1::RadioGroup1ClickAgain);
  connect(RadioGroup2, &TRadioGroup::Clicked, this, &TForm1::RadioGroup2Click);

  FormCreate();
}

TForm1::~TForm1() {
  // The session goes before the port and timer it drives.
  session_->RemoveListener(this);
  session_.reset();
}

void TForm1::AttachPrinting(QWidget* form2, std::function<void()> printerSetup) {
  form2_ = form2;
  printerSetup_ = std::move(printerSetup);
}

QLabel* TForm1::MakeLabel(std::string_view name) {
  const auto it = std::find_if(kelvo::kForm1Labels.begin(), kelvo::kForm1Labels.end(),
                               [&](const kelvo::ControlDesign& d) { return d.name == name; });
  // The saved-file notices name a whole path: one line, shortened in the
  // middle where the window is too narrow, whole in the tooltip.
  const bool notice = std::find(kelvo::kSavedNoticeLabels.begin(), kelvo::kSavedNoticeLabels.end(),
                                name) != kelvo::kSavedNoticeLabels.end();
  QLabel* label = notice ? new ElidedLabel(centralWidget()) : new QLabel(centralWidget());
  label->setText(Display(Cp1250(it->caption)));
  if (notice) label->setToolTip(label->text());
  label->setObjectName(QString::fromLatin1(name.data(), static_cast<int>(name.size())));
  label->setAccessibleName(label->text());
  if (it->width > 0) {
    const int width = std::max(it->width, label->sizeHint().width());
    label->setGeometry(it->left, it->top, width, it->height);
  } else {
    label->move(it->left, it->top);
    label->adjustSize();
  }
  return label;
}

QLabel* TForm1::LabelNamed(std::string_view name) const {
  return centralWidget()->findChild<QLabel*>(
      QString::fromLatin1(name.data(), static_cast<int>(name.size())), Qt::FindDirectChildrenOnly);
}

void TForm1::ApplyGuidance(GuidanceEvent event) {
  const kelvo::GuidanceChanges& row = kelvo::GuidanceRow(event);
  // The guidance texts in the order of the session's rows (see guidance.h).
  QLabel* labels[kelvo::kGuidanceLabels] = {Label7,  Label8, Label16, Label5,
                                            Label12, Label1, Label18};
  for (std::size_t i = 0; i < kelvo::kGuidanceLabels; ++i) {
    switch (row[i]) {
      case LabelChange::Keep:
        break;
      case LabelChange::Show:
        labels[i]->show();
        break;
      case LabelChange::Hide:
        labels[i]->hide();
        break;
      case LabelChange::Grey:
        labels[i]->setEnabled(false);
        break;
    }
  }
}

// The diagnostic label: failure texts are shown to the technician in red, in
// the place of the saved-file notice, where they fit; its other texts stay
// invisible.
void TForm1::ShowDiagnostic(const std::string& cp1250, bool visible) {
  Label14->setText(Display(cp1250));
  Label14->setAccessibleName(Label14->text());
  portNoticeShown_ = false;
  if (visible) {
    Label14->move(kelvo::kForm1Labels[12].left + leftShift_,
                  kelvo::kForm1Labels[12].top + downShift_ + BelowListShift());
    Label14->adjustSize();
    Label14->show();
    LogNotice(Label14->text());
  } else {
    Label14->hide();
  }
}

// Said beside the saved-file notice when the reading looks like another
// model's (many events without a text in the chosen model's catalogue).
constexpr const char* kModelInDoubtText = "Czy wybrano właściwy typ centrali?";

void TForm1::ShowSavedNotice(int modelCode, bool modelInDoubt) {
  for (int m = 1; m <= 4; ++m) {
    auto* notice = qobject_cast<ElidedLabel*>(
        LabelNamed(kelvo::kSavedNoticeLabels[static_cast<std::size_t>(m - 1)]));
    notice->SetWarning(m == modelCode && modelInDoubt ? QString::fromUtf8(kModelInDoubtText)
                                                      : QString());
    notice->setVisible(m == modelCode);
    if (m != modelCode) continue;
    LogNotice(notice->Warning().isEmpty() ? notice->text()
                                          : notice->text() + QLatin1Char(' ') + notice->Warning());
  }
  LayOut();  // a notice with its question is two lines high
}

// While the port is closed the red text says why and what to do.
void TForm1::ShowPortClosed(kelvo::PortClosedReason reason) {
  std::string text;
  switch (reason) {
    case kelvo::PortClosedReason::ReportFailed:
      text = reportFailure_ + "\n";
      break;
    case kelvo::PortClosedReason::OpenFailed:
      if (openFailure_) text = Cp1250(kelvo::PortNotOpenText(*openFailure_)) + "\n";
      break;
    case kelvo::PortClosedReason::DeviceLost:
      break;
  }
  text += Cp1250(kelvo::kPortClosedText);
  // It stands in the saved-file notice's place.
  ShowSavedNotice(kelvo::kNoModel);
  ShowDiagnostic(text, true);
  portNoticeShown_ = true;
}

void TForm1::FormCreate() {
  Timer1->SetEnabled(false);
  Label18->hide();
  Label1->hide();
}

void TForm1::ComPort1RxChar(int /*count*/) {
  session_->OnCharactersReceived();
}

void TForm1::Timer1Timer() {
  session_->OnTimeout();
}

void TForm1::OnGuidance(kelvo::GuidanceEvent event) {
  ApplyGuidance(event);
}

void TForm1::OnProgress(int value) {
  ProgressBar1->setValue(value);
}

void TForm1::OnCaptureStarted() {
  ProgressBar1->setMaximum(kelvo::kProgressMax);
  Label14->hide();
  portNoticeShown_ = false;
}

void TForm1::OnCaptureRead(std::size_t count) {
  Label17->setText(QString::number(count));
}

void TForm1::OnReceptionEnded() {
  RichEdit1->Clear();
}

void TForm1::OnDisturbedTransmission() {
  ShowDiagnostic(std::string(kelvo::kTimeoutWithoutFrameText), false);
}

void TForm1::OnReadingComplete(const kelvo::ReceivedReading& received) {
  modelInDoubt_ = received.reportModel && received.reading.Complete() &&
                  kelvo::ModelInDoubt(received.reading, *received.reportModel);
}

void TForm1::OnReportSaved(std::optional<kelvo::PanelModel> model,
                           const kelvo::ReportResult& report) {
  RichEdit1->AppendAll(report.listLines);
  if (model) ShowSavedNotice(kelvo::ModelCode(model), modelInDoubt_);
}

void TForm1::OnReportFailed(const std::string& failureText) {
  // No notice may claim the events were saved.
  ShowSavedNotice(kelvo::kNoModel);
  reportFailure_ = failureText;
}

void TForm1::OnPortError(const kelvo::PortFailure& failure) {
  if (failure.action != kelvo::PortAction::Read) openFailure_ = failure;
  ShowErrorBox(this, QString::fromStdString(failure.error.text));
}

void TForm1::OnPortClosed(kelvo::PortClosedReason reason) {
  ShowPortClosed(reason);
}

void TForm1::OnPortOpened() {
  if (portNoticeShown_) {
    Label14->hide();
    portNoticeShown_ = false;
  }
}

void TForm1::OnModelChosen(kelvo::PanelModel model, const kelvo::SavedReport& saved) {
  RichEdit1->Clear();
  // The bar spoke of the reading the list showed; the list shows another.
  ProgressBar1->setValue(0);
  RichEdit1->setPlaceholderText(QString());
  for (const kelvo::PanelModel m : kelvo::kAllPanelModels) {
    LabelNamed(kelvo::kModelTitleLabels[static_cast<std::size_t>(kelvo::SelectorIndex(m))])
        ->setVisible(m == model);
  }
  if (!saved.opened) {
    // A missing report is usual (no reading yet); a refused one is shown.
    if (saved.failureText.empty()) {
      ShowDiagnostic(std::string(kelvo::kNoSavedReportText), false);
    } else {
      ShowDiagnostic(saved.failureText, true);
    }
    return;
  }
  RichEdit1->AppendAll(saved.lines);
}

void TForm1::Button1Click() {
  if (!session_->AcknowledgeWithButton()) close();
}

void TForm1::Wyj1Click() {
  if (!session_->AcknowledgeWithMenu()) close();
}

void TForm1::RadioGroup1Click() {
  ShowSavedNotice(kelvo::kNoModel);
  Label14->hide();
  portNoticeShown_ = false;
  session_->ChooseModel(kelvo::PanelModelFromSelectorIndex(RadioGroup1->ItemIndex()));
}

// The model already selected, chosen again: reopens a port closed by a
// failure; nothing happens while the port is open.
void TForm1::RadioGroup1ClickAgain() {
  if (session_->PortOpen()) return;
  RadioGroup1Click();
}

void TForm1::RadioGroup2Click() {
  const int index = RadioGroup2->ItemIndex();
  if (index < 0 || index > 3) return;
  session_->ChoosePort("COM" + std::to_string(index + 1));
}

void TForm1::Drukuj1Click() {
  if (form2_ == nullptr) return;
  form2_->show();
  form2_->raise();
  form2_->activateWindow();
}

void TForm1::Ustawieniadrukarki1Click() {
  if (printerSetup_) printerSetup_();
}

int TForm1::BelowListShift() const {
  return std::max(0, height() - (kelvo::kForm1Height - 27 + downShift_)) - belowListReserve_;
}

// Every control as wide and high as its text needs in the font it has, at
// least its design size: the selectors' column widens (and the list with
// what stands right of it moves over), the button moves down under taller
// selectors, texts side by side keep apart.
void TForm1::SizeControlsToText() {
  auto wanted = [](const QWidget* w, int designWidth, int designHeight) {
    const QSize text = w->sizeHint().expandedTo(w->minimumSizeHint());
    return QSize(std::max(designWidth, text.width()), std::max(designHeight, text.height()));
  };
  const QSize group1 = wanted(RadioGroup1, kelvo::kRadioGroup1.width, kelvo::kRadioGroup1.height);
  const QSize group2 = wanted(RadioGroup2, kelvo::kRadioGroup2.width, kelvo::kRadioGroup2.height);
  const QSize button = wanted(Button1, kelvo::kButton1.width, kelvo::kButton1.height);
  const int column =
      std::max({group1.width(), group2.width(), kelvo::kButton1.left + button.width()});
  leftShift_ = column - kelvo::kRadioGroup1.width;
  RadioGroup1->setGeometry(kelvo::kRadioGroup1.left, kelvo::kRadioGroup1.top, column,
                           group1.height());
  const int group2Top = std::max(kelvo::kRadioGroup2.top, RadioGroup1->geometry().bottom() + 1);
  RadioGroup2->setGeometry(kelvo::kRadioGroup2.left, group2Top, column, group2.height());
  const int buttonTop = std::max(kelvo::kButton1.top, RadioGroup2->geometry().bottom() + 5);
  downShift_ = buttonTop - kelvo::kButton1.top;
  Button1->setGeometry(kelvo::kButton1.left, buttonTop, button.width(), button.height());
  ProgressBar1->move(kelvo::kProgressBar1.left + leftShift_, kelvo::kProgressBar1.top + downShift_);
  // The texts above the list move over with it; the error banners at the
  // left stay.
  for (const kelvo::ControlDesign& d : kelvo::kForm1Labels) {
    QLabel* label = LabelNamed(d.name);
    if (d.width > 0) label->resize(wanted(label, d.width, d.height));
    if (d.left >= kelvo::kRichEdit1.left) label->move(d.left + leftShift_, label->y());
  }
  label1Width_ = Label1->width();
  // "I CZEKAJ  18s" after "\" POTWIERDZENIE \"", whatever their widths.
  Label16->move(std::max(Label16->x(), Label8->geometry().right() + 8), Label16->y());
}

void TForm1::ReserveBelowList(int pixels) {
  pixels = std::max(0, pixels);
  if (pixels == belowListReserve_) return;
  belowListReserve_ = pixels;
  LayOut();
}

// The list grows with the window; what stands below it moves down with its
// bottom edge, the labels above it stay in place, and the error banner
// stretches with the window's width.
void TForm1::LayOut() {
  const int dx = std::max(0, width() - (kelvo::kForm1Width - 8 + leftShift_));
  const int dy = BelowListShift();
  const int listLeft = kelvo::kRichEdit1.left + leftShift_;
  RichEdit1->setGeometry(listLeft, kelvo::kRichEdit1.top, kelvo::kRichEdit1.width + dx,
                         kelvo::kRichEdit1.height + downShift_ + dy);
  ProgressBar1->move(kelvo::kProgressBar1.left + leftShift_,
                     kelvo::kProgressBar1.top + downShift_ + dy);
  // The saved-file notice: one line from its place to the window's right
  // edge, its path shortened in the middle when it does not fit.
  const int clientWidth = centralWidget()->width();
  for (const std::string_view name : kelvo::kSavedNoticeLabels) {
    const auto it = std::find_if(kelvo::kForm1Labels.begin(), kelvo::kForm1Labels.end(),
                                 [&](const kelvo::ControlDesign& d) { return d.name == name; });
    QLabel* notice = LabelNamed(name);
    const int left = it->left + leftShift_;
    notice->setGeometry(left, it->top + downShift_ + dy, std::max(40, clientWidth - left - 8),
                        notice->sizeHint().height());
  }
  if (!Label14->isHidden()) {
    Label14->move(kelvo::kForm1Labels[12].left + leftShift_,
                  kelvo::kForm1Labels[12].top + downShift_ + dy);
  }
  Label1->resize(label1Width_ + dx, Label1->height());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayOut();
  QueuePlacingBelowList();
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  QueuePlacingBelowList();
}

void TForm1::PlaceBelowList(QWidget* widget) {
  belowList_ = widget;
  for (const std::string_view name : kelvo::kSavedNoticeLabels)
    LabelNamed(name)->installEventFilter(this);  // a report folder's long path wraps it
  widget->installEventFilter(this);              // its own text may wrap to more lines
  PlaceBelowListNow();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == belowList_) {
    if (event->type() == QEvent::LayoutRequest) QueuePlacingBelowList();
    return QMainWindow::eventFilter(watched, event);
  }
  switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
      QueuePlacingBelowList();
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

// After the window has laid itself out and after a notice has taken its new
// size.
void TForm1::QueuePlacingBelowList() {
  if (placeQueued_ || !belowList_) return;
  placeQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        placeQueued_ = false;
        PlaceBelowListNow();
      },
      Qt::QueuedConnection);
}

// Under the progress bar and the saved-file notice (all four notices share
// one place, so the widget does not jump when one of them shows). When a
// wrapped notice leaves no room for it, the list gives up the rest.
void TForm1::PlaceBelowListNow() {
  if (placing_ || !belowList_) return;
  placing_ = true;
  // A wrapping text is as high as it is at the list's width.
  const int wanted = belowList_->hasHeightForWidth()
                         ? belowList_->heightForWidth(RichEdit1->width())
                         : belowList_->sizeHint().height();
  int top = BottomAboveSlot() + 4;
  const int missing = top + wanted + 2 - centralWidget()->height();
  if (missing > 0 || belowListReserve_ > 0) {
    ReserveBelowList(belowListReserve_ + missing);
    top = BottomAboveSlot() + 4;
  }
  const QRect list = RichEdit1->geometry();
  const int room = centralWidget()->height() - top - 2;
  belowList_->setGeometry(list.left(), top, list.width(), std::max(wanted, room));
  placing_ = false;
}

int TForm1::BottomAboveSlot() const {
  int bottom = ProgressBar1->geometry().bottom();
  for (const std::string_view name : kelvo::kSavedNoticeLabels)
    bottom = std::max(bottom, LabelNamed(name)->geometry().bottom());
  return bottom;
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing the main window ends the program, print window included.
  if (form2_ != nullptr) form2_->close();
  event->accept();
}
