/*
 * Lets the operator print a range of event lines on a printer object shared with its creator. Both
 * constructors leave one pointer to a source of lines, so the rest of the code need not know
 * whether it reads a list or a source given by the caller. Build creates the controls at their
 * design places, then SizeToText moves them apart where the texts need more room. Button1Click
 * takes a print from the typed numbers through the printer dialog, the measuring of a line and the
 * page plan to the text output.
 */
#include "ui/Unit2.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QKeySequence>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "platform/list_view.h"
#include "platform/printer.h"
#include "print/print_plan.h"
#include "ui/error_box.h"

namespace {

// The families are tried in order, and the sans-serif hint serves a system that has neither. The
// size is in pixels, the unit of the coordinates in Build.
QFont FormFont(int pixelSize) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  return font;
}

template <typename T>
T* Place(T* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

// The printer takes the list's font by its size in points; a font given in
// screen pixels converts the way the toolkit's fonts do (96 pixels per inch):
// the list's 11 pixels are 8 points.
QFont PrinterFont(const QFont& listFont) {
  QFont font(listFont);
  // pointSize() is -1 for a font sized in pixels, so only such a font is converted: 11 * 72 / 96 =
  // 8.25, which gives 8. A result of 0 is replaced by 8 as well.
  if (listFont.pointSize() <= 0) {
    const std::int32_t points = kelvo::MulDiv(listFont.pixelSize(), 72, 96);
    font.setPointSize(points > 0 ? points : 8);
  }
  return font;
}

// The main window's list as a source of printed lines.
class ListSource : public kelvo::PrintSource {
 public:
  explicit ListSource(const ListView& list) : list_(list) {}
  std::int32_t Count() const override { return list_.Count(); }
  std::string Line(std::int64_t index) const override {
    // The index is 64 bits wide but the list takes an int, so a value that would not survive the
    // cast gives an empty line.
    if (index < 0 || index > std::numeric_limits<int>::max()) return {};
    return list_.ShownLine(static_cast<int>(index));
  }

 private:
  const ListView& list_;
};

}  // namespace

// lines_ is read from ownSource_, so ownSource_ must stay declared before it in the class. The
// list is held by reference and has to outlive the window.
TForm2::TForm2(const ListView& richEdit1, PrinterLayer& printer, QWidget* parent)
    : QWidget(parent, Qt::Window),
      ownSource_(std::make_unique<ListSource>(richEdit1)),
      lines_(ownSource_.get()),
      printer_(printer) {
  Build();
}

// Here ownSource_ stays null and the caller keeps ownership of `lines`, which must outlive the
// window.
TForm2::TForm2(const kelvo::PrintSource& lines, PrinterLayer& printer, QWidget* parent)
    : QWidget(parent, Qt::Window), lines_(&lines), printer_(printer) {
  Build();
}

TForm2::~TForm2() = default;

void TForm2::Build() {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QString::fromUtf8(kTitle));
  setFont(FormFont(11));

  Button1 = Place(new QPushButton(QStringLiteral("Drukuj"), this), "Button1", 176, 40, 75, 25);
  Cancel = Place(new QPushButton(QStringLiteral("Anuluj"), this), "Cancel", 176, 72, 75, 25);
  Label1 = Place(new QLabel(QStringLiteral("Od linii:"), this), "Label1", 24, 128, 56, 20);
  Edit1 = Place(new QLineEdit(this), "Edit1", 88, 128, 49, 21);
  Label2 = Place(new QLabel(QStringLiteral("Do linii:"), this), "Label2", 168, 128, 56, 20);
  Edit2 = Place(new QLineEdit(this), "Edit2", 240, 128, 41, 21);
  Hint = Place(new QLabel(QString::fromUtf8(kEmptyFieldsHint), this), "Hint", 24, 156, 275, 28);
  Hint->setWordWrap(true);

  Label1->setFont(FormFont(16));
  Label2->setFont(FormFont(16));
  Label1->setBuddy(Edit1);
  Label2->setBuddy(Edit2);
  Button1->setDefault(true);
  Cancel->setShortcut(QKeySequence::Cancel);
  Button1->setAccessibleName(Button1->text());
  Cancel->setAccessibleName(Cancel->text());
  Label1->setAccessibleName(Label1->text());
  Label2->setAccessibleName(Label2->text());
  Edit1->setAccessibleName(Label1->text());
  Edit2->setAccessibleName(Label2->text());
  SizeToText();

  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  // Hiding, not closing or deleting, keeps the typed range for the next use.
  connect(Cancel, &QPushButton::clicked, this, &QWidget::hide);
}

// The design's places and sizes, widened where a text in the font it has
// needs more; what stands right of a widened control moves over.
void TForm2::SizeToText() {
  auto fit = [](QWidget* w) {
    w->resize(std::max(w->width(), w->sizeHint().width()),
              std::max(w->height(), w->sizeHint().height()));
  };
  for (QWidget* w : std::initializer_list<QWidget*>{Button1, Cancel, Label1, Label2}) fit(w);
  const int buttons = std::max(Button1->width(), Cancel->width());
  Button1->resize(buttons, Button1->height());
  Cancel->resize(buttons, Cancel->height());
  Cancel->move(Cancel->x(), std::max(Cancel->y(), Button1->geometry().bottom() + 8));
  // The row is laid out from left to right, because each move reads the final right edge of the
  // control before it. At the design sizes nothing moves: Label1 ends at 79, so Edit1 needs at
  // least 87 and stays at 88.
  Edit1->move(std::max(Edit1->x(), Label1->geometry().right() + 8), Edit1->y());
  Label2->move(std::max(Label2->x(), Edit1->geometry().right() + 24), Label2->y());
  Edit2->move(std::max(Edit2->x(), Label2->geometry().right() + 8), Edit2->y());
  const int rowBottom = std::max(
      {Label1->geometry().bottom(), Edit1->geometry().bottom(), Label2->geometry().bottom()});
  // right() is the last pixel inside a control. At the design sizes Edit2 ends at 280 and Button1
  // at 250, giving 322 and 274, so the minimum of 323 holds and the hint gets 323 - 2 * 24 = 275
  // pixels.
  const int width =
      std::max({323, Edit2->geometry().right() + 42, Button1->geometry().right() + 24});
  Hint->setGeometry(Hint->x(), std::max(Hint->y(), rowBottom + 8), width - 2 * Hint->x(),
                    Hint->heightForWidth(width - 2 * Hint->x()));
  resize(width, std::max(197, Hint->geometry().bottom() + 12));
}

void TForm2::Button1Click() {
  const std::int32_t from = kelvo::ReadRangeNumber(Edit1->text().toStdString());
  const std::int32_t to = kelvo::ReadRangeNumber(Edit2->text().toStdString());
  if (!printer_.ExecPrintDialog(this)) return;

  printer_.SetTitle(QString::fromLatin1(kJobTitle));
  printer_.SetFont(PrinterFont(ListView::ListFont()));
  // The height is computed from the font and resolution the printer reports, so this has to follow
  // both the dialog, where the printer may change, and SetFont.
  const std::int32_t h =
      kelvo::PrintLineHeight(printer_.Font().pointSize(), printer_.VerticalDpi());
  const std::int32_t linesPerPage = kelvo::PrintLinesPerPage(printer_.PageHeight(), h);

  if (!printer_.BeginDoc(this)) return;
  const std::int32_t count = lines_->Count();
  const kelvo::PrintPlan plan = kelvo::PlanPrint(kelvo::PrintRange(from, to, count), linesPerPage);
  for (std::size_t page = 0; page < plan.pages.size(); ++page) {
    // BeginDoc has already opened the first page, so a page break comes only before the later
    // ones. A failure here or in EndDoc returns before hide(), which leaves the window open with
    // its range.
    if (page != 0 && !printer_.NewPage()) return;
    for (const kelvo::PrintedLine& line : plan.pages[page]) {
      // Rows far below the page (no page break with fewer than two lines
      // per page) stop at the largest position the printer can take.
      const std::int64_t y =
          std::min<std::int64_t>(std::int64_t{line.row} * h, std::numeric_limits<int>::max());
      printer_.TextOut(0, static_cast<int>(y), lines_->Line(line.line));
    }
  }
  if (!printer_.EndDoc()) return;
  hide();
  if (plan.truncated) {
    ShowErrorBox(this, QStringLiteral("Wydruk skrócony: wydrukowano tylko %1 pierwszych wierszy "
                                      "zdarzeń z zakresu.")
                           .arg(kelvo::kMaxPrintedEventRows));
  }
}
