#pragma once
// A titled group of radio buttons with an item index, as the main window's
// selectors use it. Clicked() is emitted for every change of the selection,
// however it is made (mouse, keyboard, assistive technology, SetItemIndex),
// and for nothing else: choosing the item already selected emits nothing.

#include <QGroupBox>
#include <QString>

#include <vector>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  TRadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);

  // The selected item, or -1 when nothing is selected.
  int ItemIndex() const;
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
  int Count() const { return static_cast<int>(buttons_.size()); }

 signals:
  void Clicked();
  void ClickedAgain();

 private:
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
  bool pressedSelected_ = false;  // the button pressed was already the selected one
};
