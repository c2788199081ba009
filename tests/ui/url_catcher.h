#pragma once
// Catches the addresses the program asks the desktop to open
// (QDesktopServices::setUrlHandler), instead of a file manager or viewer.

#include <QList>
#include <QObject>
#include <QUrl>

class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};
