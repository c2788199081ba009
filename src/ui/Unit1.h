#pragma once
// Main window of the event memory reader: guidance texts, model and port
// selectors, the event list, and the reception cycle (capture on the first
// received characters, report or error when the reception timer runs out).

#include <QMainWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "acquisition/reception_state.h"
#include "acquisition/record_store.h"
#include "platform/com_port.h"
#include "report/listing.h"
#include "ui/guidance.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class TListView;
class TRadioGroup;
class TTimer;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  struct Options {
    // Port name -> device ("COM1" -> "/dev/ttyUSB0"); names not given keep
    // their default device.
    std::map<QString, QString> ports;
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
  TListView* RichEdit1;
  TComPort* ComPort1;
  TTimer* Timer1;
  QAction* Ustawieniadrukarki1;
  QAction* Drukuj1;
  QAction* Wyj1;
  QAction* Archiwum1;  // opens the archive of readings

  // Reception state (model code, flags, progress value), for inspection.
  const kelvo::TReceptionState& State() const { return state_; }
  const kelvo::TRecordStore& Store() const { return store_; }

  // Event handlers.
  void FormCreate();
  void ComPort1RxChar(int count);
  void Timer1Timer();
  void Button1Click();
  void Wyj1Click();
  void RadioGroup1Click();
  void RadioGroup2Click();
  void Drukuj1Click();
  void Ustawieniadrukarki1Click();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* MakeLabel(std::string_view name);
  QLabel* LabelNamed(std::string_view name) const;
  void ApplyGuidance(kelvo::TGuidanceEvent event);
  void SetProgress(int value);
  void CaptureRead(const TReadResult& result);
  void ShowDiagnostic(const std::string& cp1250, bool visible);
  void ShowSavedNotice(int modelCode);
  void ReopenPort();

  Options options_;
  kelvo::TReceptionState state_;
  kelvo::TRecordStore store_;
  kelvo::TScratchTable scratch_{};
  kelvo::TEventListing listing_;
  kelvo::TReceiveBuffer buffer_{};
  QWidget* form2_ = nullptr;
  std::function<void()> printerSetup_;
  int label1Width_ = 0;
};
