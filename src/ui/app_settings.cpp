/*
 * Sets up the application's identity, font and Qt dialog translation, and reads and writes the
 * settings kept between runs. The load and save functions work on a QSettings object handed in by
 * the caller and hold no state of their own; the one thing kept here is the installed translator.
 */
#include "ui/app_settings.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

#include <memory>

namespace kelvo {

void NameApplication() {
  QCoreApplication::setOrganizationName(QStringLiteral("KELVO"));
  QCoreApplication::setApplicationName(QStringLiteral("kelvo-reader"));
}

QFont ProgramFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  return font;
}

bool PrepareApplication() {
  NameApplication();
  QApplication::setFont(ProgramFont());
  QGuiApplication::setDesktopFileName(QStringLiteral("pl.kelvo.reader"));
  // Qt's dialogs in the system's language; installed once, kept for the run.
  static QTranslator* qtDialogs = nullptr;
  // Stays null after a failed load, so a later call tries again; after a success the translator is
  // not installed twice.
  if (qtDialogs != nullptr) return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  // installTranslator does not take ownership, so the translator is released from the unique_ptr
  // to live on after this function.
  qtDialogs = translator.release();
  QCoreApplication::installTranslator(qtDialogs);
  return true;
}

PortMap LoadSavedPorts(QSettings& settings) {
  PortMap ports;
  for (const char* name : kPortNames) {
    const QString device = settings.value(QStringLiteral("ports/") + name).toString();
    // A port without a saved device is left out of the map instead of being entered with an empty
    // string.
    if (!device.isEmpty()) ports[name] = device.toStdString();
  }
  return ports;
}

void SavePorts(QSettings& settings, const PortMap& ports) {
  for (const char* name : kPortNames) {
    const QString key = QStringLiteral("ports/") + name;
    const auto it = ports.find(name);
    // Removing the key keeps an earlier device from coming back at the next load.
    if (it == ports.end() || it->second.empty()) {
      settings.remove(key);
    } else {
      settings.setValue(key, QString::fromStdString(it->second));
    }
  }
  settings.sync();
}

QString LoadTlsCaFile(QSettings& settings) {
  return settings.value(QStringLiteral("tlsCaFile")).toString();
}

QString LoadReportDir(QSettings& settings) {
  return settings.value(QStringLiteral("reportDir")).toString();
}

void SaveReportDir(QSettings& settings, const QString& dir) {
  settings.setValue(QStringLiteral("reportDir"), dir);
  settings.sync();
}

QString DocumentsDir() {
  const QString fromEnvironment = qEnvironmentVariable("XDG_DOCUMENTS_DIR");
  // An unset, empty or relative value fails this test and falls through to Qt's standard location.
  if (QDir::isAbsolutePath(fromEnvironment)) return fromEnvironment;
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

}  // namespace kelvo
