/*
 * Tries Qt's launcher first and turns to the portal on the session bus only when that reports
 * failure, so the first success ends the attempt with an empty result. When both fail, the message
 * depends on whether xdg-open can be found on the search path.
 */
#include "ui/open_folder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace kelvo {
namespace {

// The portal's OpenDirectory: the folder as an open descriptor (the portal
// may run outside the program's view of the files).
bool OpenThroughPortal(const QString& dir) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // O_DIRECTORY makes the open fail for a path that is no directory, so the portal is asked only
  // with a folder's descriptor.
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenDirectory"));
  call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd)) << QVariantMap();
  ::close(fd);  // the message holds a copy
  // Blocks the caller for up to 5 seconds; a timeout or a D-Bus error is not a ReplyMessage and
  // counts as failure.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

std::optional<QString> OpenFolder(const QString& dir) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(dir))) return std::nullopt;
  if (OpenThroughPortal(dir)) return std::nullopt;
  const QString start = QStringLiteral("Nie można otworzyć folderu %1: ").arg(dir);
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
    return start + QStringLiteral("brak programu xdg-open (pakiet xdg-utils)");
  return start + QStringLiteral("ani xdg-open, ani portal pulpitu go nie otworzyły");
}

}  // namespace kelvo
