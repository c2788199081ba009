// Opens a device as COM1 through the serial component and prints the result:
// "opened", or the component's error text. Run by the permission tests as
// another user. Exit status 0 when opened, 1 when not.
#include <QCoreApplication>
#include <cstdio>

#include "platform/com_port.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: port_open_probe DEVICE\n");
    return 2;
  }
  TComPort port;
  port.MapPort(QStringLiteral("COM1"), QString::fromLocal8Bit(argv[1]));
  try {
    port.Open();
  } catch (const EComPort& e) {
    std::fputs(e.what(), stdout);
    return 1;
  }
  std::fputs("opened", stdout);
  return 0;
}
