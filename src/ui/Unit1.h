#pragma once
// Main window of the event memory reader: guidance texts, model and port
// selectors, the event list. It shows what the reception session tells and
// passes the technician's choices to it; the cycle itself (capture, reception
// timeout, report files) lives in session/reception_session.h.

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/reception_state.h"
#include "platform/com_port.h"
#include "session/reception_session.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class ListView;
class TRadioGroup;
class TTimer;

class ComPortLine;
class TimerReception;

class TForm1 : public QMainWindow, private kelvo::SessionListener {
  Q_OBJECT

 public:
  struct Options {
    // Port name -> device ("COM1" -> "/dev/ttyUSB0"); names not given keep
    // their default device.
    std::map<QString, QString> ports;
    // The CA file tls:// ports are checked against; empty: the system's store.
    QString tlsCaFile;
    // Reception timeout; 18 s in the program, shorter only in tests.
    int receptionMs = 18000;
    // Pause that ends a read; 300 ms in the program.
    std::chrono::milliseconds readInterval{300};
    // The archive of readings: PATH or postgresql:// URI; empty: the settings
    // file's, else the default file.
    QString archive;
  };

  // Builds the window and opens the serial port "COM1"; throws EComPort when
  // the port cannot be opened. FormCreate has run when it returns.
  explicit TForm1(const Options& options, QWidget* parent = nullptr);
  ~TForm1() override;

  // The print window and the printer setup, created after this window.
  void AttachPrinting(QWidget* form2, std::function<void()> printerSetup);

  // Controls, by their design names.
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10,
      *Label11, *Label12, *Label13, *Label14, *Label15, *Label16, *Label17, *Label18;
  QPushButton* Button1;
  QProgressBar* ProgressBar1;
  TRadioGroup* RadioGroup1;
  TRadioGroup* RadioGroup2;
  ListView* RichEdit1;
  TComPort* ComPort1;
  TTimer* Timer1;
  QAction* Ustawieniadrukarki1;
  QAction* Drukuj1;
  QAction* Wyj1;
  QAction* Archiwum1;  // opens the archive of readings

  // The reception session the window shows; its state (model code, flags,
  // progress value), for inspection.
  const kelvo::ReceptionSession& Session() const { return *session_; }
  const kelvo::ReceptionState& State() const { return session_->State(); }
  // Others that follow the session (the archive), after the window.
  void AddSessionListener(kelvo::SessionListener* listener) { session_->AddListener(listener); }
  void RemoveSessionListener(kelvo::SessionListener* listener) {
    session_->RemoveListener(listener);
  }

  // Event handlers.
  void FormCreate();
  void ComPort1RxChar(int count);
  void Timer1Timer();
  void Button1Click();
  void Wyj1Click();
  void RadioGroup1Click();
  void RadioGroup1ClickAgain();
  void RadioGroup2Click();
  void Drukuj1Click();
  void Ustawieniadrukarki1Click();

 public:
  // The slot under the progress bar and the saved-file notice, as wide as
  // the list, for one widget of the window's own children (the "Obiekt:"
  // bar): the window keeps it there as it changes its size and as a notice
  // wraps; when there is no room left for it, the list gives up the rest.
  void PlaceBelowList(QWidget* widget);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // The notices' changes of size and place move the slot below the list.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* MakeLabel(std::string_view name);
  QLabel* LabelNamed(std::string_view name) const;
  void ApplyGuidance(kelvo::GuidanceEvent event);
  void ShowDiagnostic(const std::string& cp1250, bool visible);
  // The saved-file notice of a model (kNoModel: none), with the question
  // whether the right model was chosen beside it when `modelInDoubt`.
  void ShowSavedNotice(int modelCode, bool modelInDoubt = false);
  void ShowPortClosed(kelvo::PortClosedReason reason);
  void LayOut();
  void SizeControlsToText();
  int BelowListShift() const;
  // Takes `pixels` from the list's height for the slot below it: the list
  // ends that much higher and everything below it moves up with its bottom
  // edge.
  void ReserveBelowList(int pixels);
  // Places the slot's widget, once the window and its notices have taken
  // their new sizes.
  void QueuePlacingBelowList();
  void PlaceBelowListNow();
  int BottomAboveSlot() const;

  // What the session tells.
  void OnGuidance(kelvo::GuidanceEvent event) override;
  void OnProgress(int value) override;
  void OnCaptureStarted() override;
  void OnCaptureRead(std::size_t count) override;
  void OnReadingComplete(const kelvo::ReceivedReading& received) override;
  void OnReceptionEnded() override;
  void OnDisturbedTransmission() override;
  void OnReportSaved(std::optional<kelvo::PanelModel> model,
                     const kelvo::ReportResult& report) override;
  void OnReportFailed(const std::string& failureText) override;
  void OnPortError(const kelvo::PortFailure& failure) override;
  void OnPortClosed(kelvo::PortClosedReason reason) override;
  void OnPortOpened() override;
  void OnModelChosen(kelvo::PanelModel model, const kelvo::SavedReport& saved) override;

  Options options_;
  std::unique_ptr<ComPortLine> line_;
  std::unique_ptr<TimerReception> timer_;
  std::unique_ptr<kelvo::ReceptionSession> session_;
  std::string reportFailure_;                      // the last report failure text
  std::optional<kelvo::PortFailure> openFailure_;  // the last port that failed to open
  bool portNoticeShown_ = false;                   // Label14 tells the port is closed
  bool modelInDoubt_ = false;  // the reading just taken looks like another model's
  QWidget* form2_ = nullptr;
  std::function<void()> printerSetup_;
  int label1Width_ = 0;
  int leftShift_ = 0;  // how much wider than designed the selectors' column is
  int downShift_ = 0;  // how much lower than designed the button stands
  int belowListReserve_ = 0;
  QPointer<QWidget> belowList_;  // the slot's widget
  bool placing_ = false;
  bool placeQueued_ = false;
};
