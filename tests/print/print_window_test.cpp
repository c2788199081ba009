// The print window on real widgets (headless) and the real printer layer,
// printing real PDF files that pdftotext reads back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include <string>
#include <vector>

#include "common/codepage.h"
#include "pdf_pages.h"
#include "platform/list_view.h"
#include "platform/printer.h"
#include "print/print_plan.h"
#include "ui/Unit2.h"
#include "ui/error_box.h"

namespace {

const char* const kEventText = "WŁĄCZENIE PRZEKAŹNIKA ALARMU";

std::string Cp(const std::string& utf8) {
  return kelvo::Utf8ToCp1250(utf8);
}

std::string HeaderLine() {
  return "KELVO 7300   PAMIĘĆ ZDARZEŃ";
}
std::string ColumnLine() {
  return "NR   ZDARZENIE   DATA/CZAS";
}
std::string EventLine(int k) {
  return std::to_string(k) + ". " + kEventText + " nr" + std::to_string(k) +
         " 26.12.15/07:33:" + (k % 60 < 10 ? "0" : "") + std::to_string(k % 60);
}

std::string Squeezed(const std::string& utf8) {
  return QString::fromStdString(utf8).simplified().toStdString();
}

// A list as a reading leaves it: headers, events newest first, final empty line.
void FillList(ListView& list, int events) {
  list.Clear();
  list.Append(Cp(HeaderLine()));
  list.Append(Cp(ColumnLine()));
  for (int k = events; k >= 1; --k) list.Append(Cp(EventLine(k)));
  list.Append("");
}

using kelvo::test::PdfPages;
using kelvo::test::RunTool;

class PrintWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    pdf = dir.filePath("zdarzenia.pdf");
    printer.SetPrintDialogRunner([this](QPrinter& p, QWidget* parent) {
      ++dialogs;
      dialogParent = parent;
      p.setOutputFormat(QPrinter::PdfFormat);
      p.setOutputFileName(pdf);
      p.setPageSize(pageSize);
      return accept;
    });
    printer.SetErrorReporter([this](QWidget*, const PrintError& error) {
      errors.push_back(PrintErrorText(error).toStdString());
    });
  }

  QTemporaryDir dir;
  QString pdf;
  QPageSize pageSize{QPageSize::A4};
  bool accept = true;
  int dialogs = 0;
  QWidget* dialogParent = nullptr;
  std::vector<std::string> errors;

  ListView list;
  PrinterLayer printer;
  TForm2 form{list, printer};
};

TEST_F(PrintWindowTest, WindowDesign) {
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.isWindow());
  // The design's places; each control at least its design size and as large
  // as its text (and the style's buttons) need, which the fonts the package
  // brings leave at the design size but for the buttons' own minimum width.
  EXPECT_GE(form.width(), 323);
  EXPECT_GE(form.height(), 197);
  // A title and "Anuluj" (the design had an empty title bar and no way out
  // but the close box), and the rule of the empty fields said.
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Drukowanie zdarzeń"));
  EXPECT_EQ(form.Cancel->text(), QStringLiteral("Anuluj"));
  EXPECT_EQ(form.Cancel->pos(), QPoint(176, 72));
  EXPECT_EQ(form.Cancel->width(), form.Button1->width());
  EXPECT_TRUE(form.Hint->text().contains(QStringLiteral("puste pola")));
  EXPECT_TRUE(form.Hint->text().contains(QStringLiteral("wszystkie zdarzenia")));
  EXPECT_GE(form.Hint->y(), form.Edit1->geometry().bottom());
  EXPECT_LE(form.Hint->geometry().bottom(), form.height());
  EXPECT_EQ(form.font().pixelSize(), 11);

  struct Control {
    const char* name;
    QRect geometry;
    QString caption;
  } const controls[] = {
      {"Button1", {176, 40, 75, 25}, "Drukuj"},   {"Label1", {24, 128, 56, 20}, "Od linii:"},
      {"Edit1", {88, 128, 49, 21}, "Od linii:"},  {"Label2", {168, 128, 56, 20}, "Do linii:"},
      {"Edit2", {240, 128, 41, 21}, "Do linii:"},
  };
  for (const auto& c : controls) {
    auto* widget = form.findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    // Fields keep their size: a number fits.
    const QSize text = qobject_cast<QLineEdit*>(widget) ? QSize() : widget->sizeHint();
    EXPECT_EQ(widget->pos(), c.geometry.topLeft()) << c.name;
    EXPECT_EQ(widget->width(), std::max(c.geometry.width(), text.width())) << c.name;
    EXPECT_EQ(widget->height(), std::max(c.geometry.height(), text.height())) << c.name;
    EXPECT_EQ(widget->accessibleName(), c.caption) << c.name;
  }
  EXPECT_EQ(form.Button1->text(), "Drukuj");
  EXPECT_EQ(form.Label1->text(), "Od linii:");
  EXPECT_EQ(form.Label2->text(), "Do linii:");
  EXPECT_EQ(form.Label1->font().pixelSize(), 16);
  EXPECT_EQ(form.Label2->font().pixelSize(), 16);
  EXPECT_TRUE(form.Edit1->text().isEmpty());
  EXPECT_TRUE(form.Edit2->text().isEmpty());
}

TEST_F(PrintWindowTest, FieldsKeepTheirTextBetweenUses) {
  form.show();
  form.Edit1->setText("5");
  form.Edit2->setText("8");
  form.hide();
  form.show();
  EXPECT_EQ(form.Edit1->text(), "5");
  EXPECT_EQ(form.Edit2->text(), "8");
}

// The whole path: button, dialog, plan, printer, PDF file.
TEST_F(PrintWindowTest, PrintsTheRangePageByPageToPdf) {
  constexpr int kEvents = 120;
  FillList(list, kEvents);
  pageSize = QPageSize(QPageSize::A6);  // small pages: several page breaks
  form.show();
  form.Edit1->setText(" 10");
  form.Edit2->setText("110x");
  form.Button1->click();

  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(dialogParent, &form);
  EXPECT_FALSE(form.isVisible());
  ASSERT_TRUE(QFileInfo::exists(pdf));

  // Paging from the printer's own figures, taken as the print took them.
  const int h = kelvo::PrintLineHeight(8, printer.Printer().logicalDpiY());
  const int p = kelvo::PrintLinesPerPage(printer.Printer().height(), h);
  ASSERT_GT(p, 10);
  // Events 110 down to 10: P - 2 on page 1, P + 1 on every later page.
  std::vector<std::vector<std::string>> expected(1);
  expected[0] = {Squeezed(HeaderLine()), Squeezed(ColumnLine())};
  int onPage = 0;
  int capacity = p - 2;
  for (int k = 110; k >= 10; --k) {
    if (onPage == capacity) {
      expected.emplace_back();
      onPage = 0;
      capacity = p + 1;
    }
    expected.back().push_back(Squeezed(EventLine(k)));
    ++onPage;
  }
  ASSERT_GE(expected.size(), 3u);

  const auto pages = PdfPages(pdf);
  EXPECT_EQ(pages, expected);

  const QString info = RunTool("pdfinfo", {pdf});
  EXPECT_TRUE(info.contains(QRegularExpression("Title: +Zdarzenia Kelvo 7300")))
      << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression(QString("Pages: +%1\\b").arg(expected.size()))));
  const QString fonts = RunTool("pdffonts", {pdf});
  EXPECT_TRUE(fonts.contains("LiberationMono") || fonts.contains("CourierNew"))
      << fonts.toStdString();
}

// Rows sit at row * h with the text's top on the row: the header's top is at
// the top of the printable area and the first event three rows below.
TEST_F(PrintWindowTest, TextTopSitsOnItsRow) {
  FillList(list, 3);
  form.Button1Click();
  ASSERT_TRUE(errors.empty());
  const QString bbox = RunTool(QStringLiteral(KELVO_PDFTOTEXT), {"-bbox", pdf, "-"});
  auto yMinOf = [&](const QString& word) {
    const QRegularExpression re(QString("yMin=\"([0-9.]+)\"[^>]*>%1<").arg(word));
    const auto m = re.match(bbox);
    EXPECT_TRUE(m.hasMatch()) << word.toStdString();
    return m.captured(1).toDouble();
  };
  const QPrinter& pr = printer.Printer();
  const double dpi = pr.logicalDpiY();
  const double h = kelvo::PrintLineHeight(8, pr.logicalDpiY());
  const double top = pr.pageLayout().paintRectPoints().top();
  const double headerTop = yMinOf("KELVO");
  const double eventTop = yMinOf("3\\.");
  // Within about a point of the row's top (the glyph box starts at the ascent).
  EXPECT_NEAR(headerTop, top, 1.5);
  EXPECT_NEAR(eventTop - headerTop, 3 * h * 72.0 / dpi, 0.5);
}

TEST_F(PrintWindowTest, BeforeAnyReadingPrintsTheStartLine) {
  list.Clear();
  list.Append("RichEdit1");
  form.Button1Click();
  ASSERT_TRUE(errors.empty());
  EXPECT_EQ(PdfPages(pdf), (std::vector<std::vector<std::string>>{{"RichEdit1"}}));
}

TEST_F(PrintWindowTest, CancelledDialogPrintsNothing) {
  FillList(list, 5);
  accept = false;
  form.show();
  form.Button1->click();
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(QFileInfo::exists(pdf));
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(printer.Printing());
}

TEST_F(PrintWindowTest, AnulujClosesTheWindowPrintingNothingAndKeepsTheFields) {
  FillList(list, 5);
  form.Edit1->setText(QStringLiteral("2"));
  form.show();
  form.Cancel->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(dialogs, 0);
  EXPECT_FALSE(QFileInfo::exists(pdf));
  EXPECT_EQ(form.Edit1->text(), QStringLiteral("2"));
}

TEST_F(PrintWindowTest, UnwritableFileIsReportedAndTheProgramGoesOn) {
  FillList(list, 5);
  const QString good = pdf;
  pdf = dir.filePath("no-such-folder/zdarzenia.pdf");
  form.show();
  form.Button1->click();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("no-such-folder"), std::string::npos) << errors[0];
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(QFileInfo::exists(pdf));
  EXPECT_FALSE(printer.Printing());

  // The next print, to a good file, works.
  pdf = good;
  form.Button1->click();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(PdfPages(pdf).at(0).at(2), Squeezed(EventLine(5)));
}

TEST_F(PrintWindowTest, NegativeFromPrintsTheLastEventsThenBlankRows) {
  FillList(list, 17);
  form.Edit1->setText("-5");
  form.Edit2->setText("3");
  form.Button1Click();
  ASSERT_TRUE(errors.empty());
  const auto pages = PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  const std::vector<std::string> expected = {Squeezed(HeaderLine()), Squeezed(ColumnLine()),
                                             Squeezed(EventLine(3)), Squeezed(EventLine(2)),
                                             Squeezed(EventLine(1))};
  EXPECT_EQ(pages[0], expected);
}

// Lines of a list given through the print source, not a list widget.
class ListedLines : public kelvo::PrintSource {
 public:
  explicit ListedLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  std::int32_t Count() const override { return static_cast<std::int32_t>(lines_.size()); }
  std::string Line(std::int64_t i) const override {
    return i >= 0 && i < Count() ? lines_[static_cast<std::size_t>(i)] : std::string();
  }

 private:
  std::vector<std::string> lines_;
};

// A range so far below the list that the row limit cuts it: the print says
// so; a print within the limit says nothing.
TEST_F(PrintWindowTest, PrintCutAtTheRowLimitSaysSo) {
  std::vector<std::string> notices;
  SetErrorReporter([&](const QString& text) { notices.push_back(text.toStdString()); });
  const ListedLines lines({"Naglowek", "Kolumny", "zdarzenie 2", "zdarzenie 1", ""});
  TForm2 cut(lines, printer);
  cut.Edit1->setText("-100000");
  cut.Edit2->setText("1");
  cut.Button1Click();
  ASSERT_TRUE(errors.empty());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "Wydruk skrócony: wydrukowano tylko 4096 pierwszych wierszy zdarzeń z "
            "zakresu.");
  const auto pages = PdfPages(pdf);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages[0][0], "Naglowek") << "the lines come from the source";

  cut.Edit1->setText("0");
  cut.Edit2->setText("0");
  cut.Button1Click();
  EXPECT_EQ(notices.size(), 1u);
  SetErrorReporter({});
}

TEST(PrinterLayer, WithoutPrintersTheDialogProposesAPdfInTheWorkingDirectory) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "this machine has printers";
  PrinterLayer layer;
  QString proposed;
  layer.SetPrintDialogRunner([&](QPrinter& p, QWidget*) {
    proposed = p.outputFileName();
    return false;
  });
  EXPECT_FALSE(layer.ExecPrintDialog(nullptr));
  EXPECT_EQ(proposed, QDir::current().absoluteFilePath("kelvo-zdarzenia.pdf"));

  // The setup dialog works on the same printer; its choice stays for printing.
  layer.SetSetupDialogRunner([](QPrinter& p, QWidget*) {
    p.setOutputFileName("/tmp/chosen.pdf");
    return true;
  });
  layer.ShowSetupDialog(nullptr);
  layer.SetPrintDialogRunner([&](QPrinter& p, QWidget*) {
    proposed = p.outputFileName();
    return false;
  });
  layer.ExecPrintDialog(nullptr);
  EXPECT_EQ(proposed, "/tmp/chosen.pdf");
}

// The system's own dialogs on a machine without printers: they offer "Print to
// File (PDF)" with the proposed file, and accepting them as they stand prints
// there.
TEST(PrinterLayer, SystemDialogsWithoutPrintersPrintToTheProposedPdf) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "this machine has printers";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));

  ListView list;
  FillList(list, 3);
  PrinterLayer layer;
  TForm2 form(list, layer);
  std::vector<QString> titles;
  std::vector<QString> fileFields;
  std::vector<QString> confirmButtons;
  auto acceptNextDialog = [&] {
    QTimer::singleShot(50, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      titles.push_back(dialog->windowTitle());
      if (auto* field = dialog->findChild<QLineEdit*>("filename"))
        fileFields.push_back(field->text());
      if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
        confirmButtons.push_back(buttons->button(QDialogButtonBox::Ok)->text());
      dialog->accept();
    });
  };
  acceptNextDialog();
  layer.ShowSetupDialog(&form, QStringLiteral("Ustawienia drukarki"), QStringLiteral("Zapamiętaj"));
  form.show();
  acceptNextDialog();
  form.Button1->click();

  const QString pdf = dir.filePath("kelvo-zdarzenia.pdf");
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0], "Ustawienia drukarki");
  // The setup only keeps the choice, and its button says so; printing prints.
  ASSERT_EQ(confirmButtons.size(), 2u);
  EXPECT_EQ(confirmButtons[0], "Zapamiętaj");
  EXPECT_NE(confirmButtons[1], "Zapamiętaj");
  EXPECT_EQ(fileFields, (std::vector<QString>{pdf, pdf}));
  EXPECT_FALSE(form.isVisible());
  ASSERT_TRUE(QFileInfo::exists(pdf));
  EXPECT_EQ(PdfPages(pdf).at(0).at(2), Squeezed(EventLine(3)));
  QDir::setCurrent(previous);
}

// Printing with neither a printer nor a file chosen (no dialog has run on a
// machine without printers) is an error for the operator, not a crash.
TEST(PrinterLayer, NoPrinterIsReported) {
  PrinterLayer layer;
  std::vector<std::string> errors;
  layer.SetErrorReporter([&](QWidget*, const PrintError& error) {
    errors.push_back(PrintErrorText(error).toStdString());
  });
  if (!layer.Printer().printerName().isEmpty())
    GTEST_SKIP() << "this machine has a default printer";
  EXPECT_FALSE(layer.BeginDoc(nullptr));
  EXPECT_EQ(errors, std::vector<std::string>{"There is no default printer currently selected"});
  EXPECT_FALSE(layer.Printing());
  // The rest of the document does nothing and reports nothing more.
  layer.TextOut(0, 0, "x");
  EXPECT_FALSE(layer.NewPage());
  EXPECT_FALSE(layer.EndDoc());
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
