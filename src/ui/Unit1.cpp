#include "ui/Unit1.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

#include "acquisition/frame_check.h"
#include "common/codepage.h"
#include "platform/list_view.h"
#include "platform/ttimer.h"
#include "report/report_files.h"
#include "ui/error_box.h"
#include "ui/form1_design.h"
#include "ui/radio_group.h"

using kelvo::TGuidanceEvent;
using kelvo::TGuidanceLabel;
using kelvo::TLabelChange;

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

QFont WindowFont() {
  return DesignFont({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 11);
}
QFont TitleFont() {
  return DesignFont({"Fixedsys", "Liberation Mono", "DejaVu Sans Mono"}, 12, true);
}

}  // namespace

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

  RichEdit1 = new TListView(client);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setGeometry(kelvo::kRichEdit1.left, kelvo::kRichEdit1.top, kelvo::kRichEdit1.width,
                         kelvo::kRichEdit1.height);
  RichEdit1->Append(Cp1250(kelvo::kRichEdit1.caption));

  // Main menu "Plik".
  QMenu* plik = menuBar()->addMenu(Display(Cp1250(kelvo::kMenuPlik)));
  plik->setObjectName(QStringLiteral("Plik1"));
  Ustawieniadrukarki1 = plik->addAction(Display(Cp1250(kelvo::kMenuPrinterSetup)));
  Ustawieniadrukarki1->setObjectName(QStringLiteral("Ustawieniadrukarki1"));
  Drukuj1 = plik->addAction(Display(Cp1250(kelvo::kMenuPrint)));
  Drukuj1->setObjectName(QStringLiteral("Drukuj1"));
  Archiwum1 = plik->addAction(QStringLiteral("Archiwum"));
  Archiwum1->setObjectName(QStringLiteral("Archiwum1"));
  Wyj1 = plik->addAction(Display(Cp1250(kelvo::kMenuExit)));
  Wyj1->setObjectName(QStringLiteral("Wyj1"));
  plik->addSeparator();

  ComPort1 = new TComPort(this);
  ComPort1->setObjectName(QStringLiteral("ComPort1"));
  for (const auto& [name, device] : options_.ports) ComPort1->MapPort(name, device);
  ComPort1->SetReadInterval(options_.readInterval);
  Timer1 = new TTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));

  resize(kelvo::kForm1Width - 8, kelvo::kForm1Height - 27);

  // Construction: hide the titles, notices and guidance texts, open the port,
  // clear the store.
  for (QLabel* label : {Label11, Label4, Label2, Label6, Label7, Label16, Label8, Label9, Label10,
                        Label13, Label1, Label12, Label5}) {
    label->hide();
  }
  Label14->hide();
  Label17->hide();
  ComPort1->Open();
  store_.ClearAll();
  listing_.Clear();

  connect(ComPort1, &TComPort::RxChar, this, &TForm1::ComPort1RxChar);
  connect(Timer1, &TTimer::Timer, this, &TForm1::Timer1Timer);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Wyj1, &QAction::triggered, this, &TForm1::Wyj1Click);
  connect(Drukuj1, &QAction::triggered, this, &TForm1::Drukuj1Click);
  connect(Ustawieniadrukarki1, &QAction::triggered, this, &TForm1::Ustawieniadrukarki1Click);
  connect(RadioGroup1, &TRadioGroup::Clicked, this, &TForm1::RadioGroup1Click);
  connect(RadioGroup2, &TRadioGroup::Clicked, this, &TForm1::RadioGroup2Click);

  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::AttachPrinting(QWidget* form2, std::function<void()> printerSetup) {
  form2_ = form2;
  printerSetup_ = std::move(printerSetup);
}

QLabel* TForm1::MakeLabel(std::string_view name) {
  const auto it = std::find_if(kelvo::kForm1Labels.begin(), kelvo::kForm1Labels.end(),
                               [&](const kelvo::TControlDesign& d) { return d.name == name; });
  auto* label = new QLabel(Display(Cp1250(it->caption)), centralWidget());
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

void TForm1::ApplyGuidance(TGuidanceEvent event) {
  const kelvo::TGuidanceRow& row = kelvo::GuidanceRow(event);
  QLabel* labels[kelvo::kGuidanceLabels] = {Label7,  Label8, Label16, Label5,
                                            Label12, Label1, Label18};
  for (std::size_t i = 0; i < kelvo::kGuidanceLabels; ++i) {
    switch (row[i]) {
      case TLabelChange::Keep:
        break;
      case TLabelChange::Show:
        labels[i]->show();
        break;
      case TLabelChange::Hide:
        labels[i]->hide();
        break;
      case TLabelChange::Grey:
        labels[i]->setEnabled(false);
        break;
    }
  }
}

void TForm1::SetProgress(int value) {
  state_.progress = value;
  ProgressBar1->setValue(value);
}

// The diagnostic label: failure texts of a report are shown to the
// technician (in the place of the saved-file notice, where they fit); its
// other texts stay invisible.
void TForm1::ShowDiagnostic(const std::string& cp1250, bool visible) {
  Label14->setText(Display(cp1250));
  Label14->setAccessibleName(Label14->text());
  if (visible) {
    Label14->move(kelvo::kForm1Labels[12].left, kelvo::kForm1Labels[12].top);
    Label14->adjustSize();
    Label14->show();
  } else {
    Label14->hide();
  }
}

void TForm1::ShowSavedNotice(int modelCode) {
  for (int m = 1; m <= 4; ++m) {
    LabelNamed(kelvo::kSavedNoticeLabels[static_cast<std::size_t>(m - 1)])
        ->setVisible(m == modelCode);
  }
}

void TForm1::FormCreate() {
  Timer1->SetEnabled(false);
  Label18->hide();
  Label1->hide();
}

// First characters of a dump: arm the reception timeout and read the dump.
void TForm1::ComPort1RxChar(int /*count*/) {
  if (ComPort1->ReadPending()) return;
  state_.frameComplete = 0;
  state_.transmissionError = 0;
  SetProgress(0);
  Timer1->SetInterval(options_.receptionMs);
  ProgressBar1->setMaximum(kelvo::kProgressMax);
  Timer1->SetEnabled(true);
  ApplyGuidance(TGuidanceEvent::CaptureStarts);
  Label14->hide();
  buffer_.fill(0);
  SetProgress(9000);
  try {
    ComPort1->Read(kelvo::kReadRequest, [this](const TReadResult& r) { CaptureRead(r); });
  } catch (const EComPort& e) {
    ShowErrorBox(this, QString::fromStdString(e.what()));
  }
}

// The read has returned: store the dump and judge it. A read that failed or
// was cut short takes no effect; the reception timeout reports it.
void TForm1::CaptureRead(const TReadResult& result) {
  if (!result.ok) return;
  const std::size_t n = result.data.size();
  std::copy_n(result.data.begin(), std::min(n, kelvo::kReadRequest), buffer_.begin());
  store_.FillFromDump(buffer_);
  const kelvo::TCaptureVerdict verdict = kelvo::CheckCapture(store_, n, RadioGroup1->ItemIndex());
  if (verdict.frameComplete) state_.frameComplete = 1;
  if (verdict.checksumFailure) ApplyGuidance(TGuidanceEvent::ChecksumFailure);
  ProgressBar1->setValue(514);
  Label17->setText(QString::number(n));
}

// Reception timeout: decode a good frame or report the disturbance, then make
// ready for the next dump.
void TForm1::Timer1Timer() {
  Timer1->SetEnabled(false);
  RichEdit1->Clear();
  ComPort1->Close();
  if (state_.frameComplete == 1 && state_.transmissionError == 0) {
    state_.frameComplete = 0;
    SetProgress(kelvo::kProgressMax);
    const kelvo::TReportResult report =
        kelvo::ProduceReport(store_, scratch_, listing_, state_.modelCode);
    if (!report.completed) {
      // The port stays closed and the store keeps the dump until a model is
      // chosen again; no notice may claim the events were saved.
      ShowSavedNotice(kelvo::kNoModel);
      ShowDiagnostic(report.failureText, true);
      return;
    }
    RichEdit1->AppendAll(report.listLines);
    if (state_.modelCode != kelvo::kNoModel) ShowSavedNotice(state_.modelCode);
  } else {
    ShowDiagnostic(std::string(kelvo::kTimeoutWithoutFrameText), false);
    state_.transmissionError = 1;
    SetProgress(0);
    ApplyGuidance(TGuidanceEvent::TimeoutWithoutFrame);
  }
  store_.ClearRing();
  for (auto& row : scratch_) row.fill(0);
  listing_.Clear();
  ReopenPort();
}

void TForm1::ReopenPort() {
  try {
    ComPort1->Open();
  } catch (const EComPort& e) {
    ShowErrorBox(this, QString::fromStdString(e.what()));
  }
}

void TForm1::Button1Click() {
  if (state_.transmissionError == 1) {
    ApplyGuidance(TGuidanceEvent::ExitPressedWithError);
    state_.transmissionError = 0;
    state_.frameComplete = 0;
    return;
  }
  close();
}

void TForm1::Wyj1Click() {
  if (state_.transmissionError == 1) {
    ApplyGuidance(TGuidanceEvent::ExitMenuWithError);
    state_.transmissionError = 0;
    return;
  }
  close();
}

void TForm1::RadioGroup1Click() {
  ShowSavedNotice(kelvo::kNoModel);
  Label14->hide();
  try {
    ComPort1->Close();
    ComPort1->Open();
  } catch (const EComPort& e) {
    ShowErrorBox(this, QString::fromStdString(e.what()));
    return;
  }
  RichEdit1->Clear();
  const int index = RadioGroup1->ItemIndex();
  if (index < 0 || index > 3) return;
  state_.modelCode = static_cast<std::uint8_t>(index + 1);
  for (int m = 1; m <= 4; ++m) {
    LabelNamed(kelvo::kModelTitleLabels[static_cast<std::size_t>(m - 1)])
        ->setVisible(m == state_.modelCode);
  }
  const kelvo::TSavedReport saved = kelvo::LoadModelReport(state_.modelCode);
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

void TForm1::RadioGroup2Click() {
  const int index = RadioGroup2->ItemIndex();
  if (index < 0 || index > 3) return;
  try {
    ComPort1->SetPort(QStringLiteral("COM%1").arg(index + 1));
  } catch (const EComPort& e) {
    ShowErrorBox(this, QString::fromStdString(e.what()));
    return;
  }
  ApplyGuidance(TGuidanceEvent::PortChosen);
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

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The error banner stretches with the window's width.
  const int designClientWidth = kelvo::kForm1Width - 8;
  Label1->resize(std::max(label1Width_, label1Width_ + width() - designClientWidth),
                 Label1->height());
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing the main window ends the program, print window included.
  if (form2_ != nullptr) form2_->close();
  event->accept();
}
