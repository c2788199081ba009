/*
 * Keeps a window's geometry, splitter positions and list column widths in QSettings and bounds the
 * window by its screen. RememberWindow attaches a keeper object to the window, which restores the
 * saved state at once and then watches the window's events to save it again. Splitters and lists
 * are looked up at that moment, so they must already exist and carry their object names. Restoring
 * marks a list with a property that FitColumnsToContents reads later, so RememberWindow has to run
 * first.
 */
#include "ui/window_memory.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

namespace kelvo {
namespace {

// A title bar and borders the window system adds around a window not yet
// shown (once shown, its real frame is used).
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 48;

constexpr const char* kRememberedWidths = "kelvoRememberedWidths";

QString Key(const QString& window, const QString& part) {
  return QStringLiteral("windows/") + window + QLatin1Char('/') + part;
}

// A list's columns under their own key; a list whose columns changed order
// gives a version ("kelvoColumnsVersion"), so that what was saved before is
// not restored.
QString ColumnsPart(const QTreeView* list) {
  // A list named "events" is saved under "eventsColumns", or "eventsColumns2" once its version is
  // 2.
  const QVariant version = list->property("kelvoColumnsVersion");
  return list->objectName() + QStringLiteral("Columns") +
         (version.isValid() ? version.toString() : QString());
}

// Owned by its window as a QObject child, so it needs no deletion and window_ stays valid while
// events arrive.
class WindowKeeper : public QObject {
 public:
  WindowKeeper(QWidget* window, QString key)
      : QObject(window), window_(window), key_(std::move(key)) {
    window->installEventFilter(this);
  }

  void Restore() {
    QSettings settings;
    const QByteArray geometry = settings.value(Key(key_, QStringLiteral("geometry"))).toByteArray();
    if (!geometry.isEmpty()) window_->restoreGeometry(geometry);
    for (QSplitter* splitter : window_->findChildren<QSplitter*>()) {
      // Without a name, several splitters would share one key.
      if (splitter->objectName().isEmpty()) continue;
      const QByteArray state = settings.value(Key(key_, splitter->objectName())).toByteArray();
      if (!state.isEmpty()) splitter->restoreState(state);
    }
    for (QTreeView* list : window_->findChildren<QTreeView*>()) {
      if (list->objectName().isEmpty()) continue;
      const QByteArray state = settings.value(Key(key_, ColumnsPart(list))).toByteArray();
      // Only a state the header accepted counts as remembered; otherwise the columns are later
      // sized as if nothing had been saved.
      if (!state.isEmpty() && list->header()->restoreState(state))
        list->setProperty(kRememberedWidths, true);
    }
    FitToScreen(window_);
  }

  void Save() const {
    QSettings settings;
    settings.setValue(Key(key_, QStringLiteral("geometry")), window_->saveGeometry());
    for (const QSplitter* splitter : window_->findChildren<QSplitter*>()) {
      if (!splitter->objectName().isEmpty())
        settings.setValue(Key(key_, splitter->objectName()), splitter->saveState());
    }
    for (const QTreeView* list : window_->findChildren<QTreeView*>()) {
      if (!list->objectName().isEmpty())
        settings.setValue(Key(key_, ColumnsPart(list)), list->header()->saveState());
    }
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_) {
      switch (event->type()) {
        // Queued with the keeper as context, so the call is dropped if the window is destroyed
        // first.
        case QEvent::Show:
          // Once shown the window system's frame is known: fit again with it.
          QMetaObject::invokeMethod(
              this, [this] { FitToScreen(window_); }, Qt::QueuedConnection);
          break;
        case QEvent::Hide:
        case QEvent::Close:
          Save();
          break;
        default:
          break;
      }
    }
    // The event is only observed: the window still handles it.
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
  QString key_;
};

}  // namespace

void FitToScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  QSize frame = window->frameGeometry().size() - window->geometry().size();
  // QSize::isEmpty is true when either side is zero, so a frame with a title bar but no side
  // borders gets the allowance too.
  if (!window->isVisible() || frame.isEmpty())
    frame = frame.expandedTo(QSize(kFrameAllowanceWidth, kFrameAllowanceHeight));
  const QSize room = available.size() - frame;
  // The minimum size wins over the room. On a 1366x768 area with a 16x48 frame the room is
  // 1350x720, so a 1400x700 window becomes 1350x700.
  const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize());
  if (size != window->size()) window->resize(size);
  // Inside the available area, the frame included.
  const QRect outer(window->frameGeometry().topLeft(), size + frame);
  QPoint at = outer.topLeft();
  // QRect::right() is left + width - 1, hence the + 1. The inner max keeps clamp's bounds in order
  // when the window is larger than the area; it then sits at the left edge.
  at.setX(std::clamp(at.x(), available.left(),
                     std::max(available.left(), available.right() + 1 - outer.width())));
  at.setY(std::clamp(at.y(), available.top(),
                     std::max(available.top(), available.bottom() + 1 - outer.height())));
  // A hidden window without a set position is left for the window system to place.
  if (at != outer.topLeft() && (window->isVisible() || window->testAttribute(Qt::WA_Moved)))
    window->move(at);
}

void RememberWindow(QWidget* window, const QString& key) {
  auto* keeper = new WindowKeeper(window, key);
  keeper->Restore();
}

void FitColumnsToContents(QTreeView* list, int columns) {
  QHeaderView* header = list->header();
  const int count = columns < 0 ? header->count() : std::min(columns, header->count());
  if (!list->property(kRememberedWidths).toBool()) {
    for (int c = 0; c < count; ++c) list->resizeColumnToContents(c);
    return;
  }
  for (int c = 0; c < count; ++c) {
    // Columns can be reordered, so the last one is found by its visual place, not its index.
    if (header->stretchLastSection() && header->visualIndex(c) == header->count() - 1) continue;
    // (QTreeView hides the hint its base class makes public.)
    const int content = static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(c);
    const int needed = std::max(content, header->sectionSizeHint(c));
    // Only widens: with 48 needed, a saved 40 becomes 48 and a saved 90 stays.
    if (header->sectionSize(c) < needed) header->resizeSection(c, needed);
  }
}

}  // namespace kelvo
