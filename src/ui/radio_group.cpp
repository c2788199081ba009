#include "ui/radio_group.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QProxyStyle>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The selectors are narrow: a tighter gap between the round indicator and the
// item text keeps "KELVO 7400" inside the frame.
class NarrowItemProxyStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_RadioButtonLabelSpacing) return 3;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// One style for all selector items, living as long as the application.
QStyle* NarrowItemStyle() {
  static QStyle* style = [] {
    auto* s = new NarrowItemProxyStyle;
    s->setParent(QCoreApplication::instance());
    return s;
  }();
  return style;
}

}  // namespace

TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent), group_(new QButtonGroup(this)) {
  setAccessibleName(title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 0, 2);
  layout->setSpacing(2);
  group_->setExclusive(true);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    button->setAccessibleName(items[i]);
    button->setStyle(NarrowItemStyle());
    group_->addButton(button, i);
    layout->addWidget(button);
    buttons_.push_back(button);
  }
  // A change of selection checks exactly one button: react to that one only.
  connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) emit Clicked();
  });
  // A click on the item already selected changes nothing; it is told apart.
  connect(group_, &QButtonGroup::idPressed, this,
          [this](int id) { pressedSelected_ = id == group_->checkedId(); });
  connect(group_, &QButtonGroup::idClicked, this, [this](int) {
    if (pressedSelected_) emit ClickedAgain();
    pressedSelected_ = false;
  });
}

int TRadioGroup::ItemIndex() const {
  return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
  if (index < 0 || index >= Count()) return;
  buttons_[static_cast<std::size_t>(index)]->setChecked(true);
}
