// kelvo-panel-sim: plays a KELVO panel sending its event memory over the
// serial line. It makes a pseudo-terminal (or opens a serial device) and
// sends one dump each time Enter is pressed, paced like a 2400-baud line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/panel_model.h"
#include "common/pty.h"
#include "common/text_escape.h"
#include "common/version.h"
#include "dumpgen/dump_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
using kelvo::Byte;

// 10 bit times per byte (start, 8 data, stop) at 2400 baud.
constexpr std::chrono::nanoseconds kByteTime{10 * 1'000'000'000LL / 2400};
constexpr std::size_t kChunk = 8;  // bytes written at a time when paced

constexpr int kExitOk = 0;
constexpr int kExitNoLine = 1;  // the line cannot be set up, the dump file cannot be read
constexpr int kExitUsage = 2;   // bad usage, a --link path that is not ours to replace

volatile sig_atomic_t gStop = 0;
void OnSignal(int) {
  gStop = 1;
}

// Messages name files and repeat command-line values: control characters in
// them are shown escaped, never sent to the terminal.
void Say(const std::string& text) {
  std::cerr << "kelvo-panel-sim: " << kelvo::EscapeControls(text) << std::endl;
}

std::string SysError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool SetLine(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  ::cfsetispeed(&t, B2400);
  ::cfsetospeed(&t, B2400);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// The line the panel is on: the master end of a pseudo-terminal or a device.
struct Line {
  int fd = -1;
  bool pty = false;
  std::string slave;  // pseudo-terminal: the device the program opens

  // Pseudo-terminal only: whether some program has the slave end open.
  bool SlaveOpen() const {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
  }
};

std::optional<Line> OpenPty() {
  const kelvo::PseudoTerminal pty = kelvo::OpenPseudoTerminal({.nonBlocking = true});
  if (!pty.Ok()) {
    Say("cannot create a pseudo-terminal: " + pty.ErrorText());
    return std::nullopt;
  }
  Line line;
  line.pty = true;
  line.fd = pty.master;
  line.slave = pty.slave;
  // The slave end starts as a cooked terminal with echo, which would mangle
  // and echo binary bytes sent before the program sets it up; the settings
  // stay with the terminal after this short visit.
  const int s = ::open(line.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0 || !SetLine(s)) {
    Say(SysError("cannot set up " + line.slave));
    if (s >= 0) ::close(s);
    ::close(line.fd);
    return std::nullopt;
  }
  ::close(s);
  return line;
}

std::optional<Line> OpenDevice(const std::string& path) {
  Line line;
  line.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.fd < 0) {
    Say(SysError("cannot open " + path));
    return std::nullopt;
  }
  if (!SetLine(line.fd)) {
    Say(SysError("cannot set " + path + " to 2400 baud 8N1"));
    ::close(line.fd);
    return std::nullopt;
  }
  return line;
}

// Writes all of `data`, waiting at most a second for room. Returns false
// (after saying why) when the line takes no more.
bool WriteAll(const Line& line, const Byte* data, std::size_t size, std::size_t& sent) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(line.fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (gStop) return false;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{line.fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0 && (p.revents & POLLOUT)) continue;
      Say("the line takes no more bytes (nobody reads the port)");
      return false;
    }
    Say(SysError("write failed"));
    return false;
  }
  return true;
}

void SendDump(const Line& line, const std::vector<Byte>& dump, bool fast, int number) {
  if (line.pty && !line.SlaveOpen()) {
    Say("no program has " + line.slave +
        " open: the dump waits in the pseudo-terminal until one opens it");
  }
  Say("dump " + std::to_string(number) + ": sending " + std::to_string(dump.size()) + " bytes" +
      (fast ? "" : " at 2400 baud"));
  const auto start = Clock::now();
  std::size_t sent = 0;
  bool ok = true;
  if (fast) {
    ok = WriteAll(line, dump.data(), dump.size(), sent);
  } else {
    for (std::size_t at = 0; at < dump.size() && ok && !gStop; at += kChunk) {
      // Sleeps run from one fixed start, so the pace does not drift.
      std::this_thread::sleep_until(start + kByteTime * static_cast<long>(at));
      ok = WriteAll(line, dump.data() + at, std::min(kChunk, dump.size() - at), sent);
    }
    if (ok && !gStop)
      std::this_thread::sleep_until(start + kByteTime * static_cast<long>(dump.size()));
  }
  if (!line.pty) ::tcdrain(line.fd);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", secs);
  if (sent == dump.size()) {
    Say("dump " + std::to_string(number) + ": sent in " + took);
  } else {
    Say("dump " + std::to_string(number) + ": only " + std::to_string(sent) + " of " +
        std::to_string(dump.size()) + " bytes sent");
  }
}

bool ParseStart(const std::string& text, kelvo::DumpTime& t) {
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d/%d:%d:%d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &tail) != 6) {
    return false;
  }
  return t.year >= 0 && t.year <= 99 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59;
}

std::string KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "a regular file";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a symbolic link";
}

std::string LinkTarget(const std::string& link) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return target;
}

// Makes `link` a symbolic link to the pseudo-terminal `slave`. An existing
// path is replaced only when it is what a simulator leaves behind: a symbolic
// link to a pseudo-terminal, or a link whose target is gone. Anything else
// (a file, a directory, a link to something else) is left alone and refused.
bool MakeLink(const std::string& link, const std::string& slave) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0) {
    if (errno == ENOENT && ::symlink(slave.c_str(), link.c_str()) == 0) return true;
    Say(SysError("cannot make the link " + link));
    return false;
  }
  if (!S_ISLNK(st.st_mode)) {
    Say("--link " + link + " is " + KindOf(st) +
        "; only a symbolic link is replaced: remove it or choose another path");
    return false;
  }
  const std::string old = LinkTarget(link);
  struct stat target {};
  const bool dangling = ::stat(link.c_str(), &target) != 0 && errno == ENOENT;
  if (!dangling && old.rfind("/dev/pts/", 0) != 0) {
    Say("--link " + link + " is a link to " + old +
        ", not to a pseudo-terminal; it is not replaced: remove it or choose another path");
    return false;
  }
  // The new link is made next to the old one and renamed over it, so the
  // path is never missing and nothing but the link itself is replaced.
  const auto slash = link.rfind('/');
  const std::string temp =
      (slash == std::string::npos ? std::string() : link.substr(0, slash + 1)) +
      ".kelvo-panel-sim." + std::to_string(::getpid());
  if (::symlink(slave.c_str(), temp.c_str()) != 0) {
    Say(SysError("cannot make the link " + link));
    return false;
  }
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    Say(SysError("cannot replace the link " + link));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Removes `link` at the end if it is still the link this run made.
void RemoveLink(const std::string& link, const std::string& slave) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && LinkTarget(link) == slave) {
    ::unlink(link.c_str());
  }
}

// Whether standard input is a terminal this process may not read now: it
// runs in the background of a shell (started with &), where a read would
// stop it.
bool StdinIsBackgroundTerminal() {
  return ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp();
}

// Waits for the reader of the last dump: until a program that had the slave
// open has kept it closed for a second (the reader closes and at once reopens
// its port at the end of every reception), or `seconds` pass.
void Linger(const Line& line, double seconds) {
  if (!line.pty || seconds <= 0) return;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  bool seenOpen = line.SlaveOpen();
  auto closedSince = Clock::now();
  while (!gStop && Clock::now() < end) {
    const bool open = line.SlaveOpen();
    if (open || !seenOpen) closedSince = Clock::now();
    if (seenOpen && !open && Clock::now() - closedSince >= std::chrono::seconds(1)) return;
    seenOpen = seenOpen || open;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Plays a KELVO fire-alarm panel sending its event memory (2400 baud, 8N1).\n"
      "Without --device it creates a pseudo-terminal and prints its slave device on\n"
      "the first line of standard output; point the reader's port at it. A dump is\n"
      "sent each time Enter is pressed (q or end of input quits), after --after\n"
      "seconds, or at once with --now. Messages go to standard error. Started in the\n"
      "background of a shell (&) it reads no Enter until brought to the foreground.",
      "kelvo-panel-sim"};
  std::string device, link, dumpFile, model = "7100", trailer = "none", start;
  int events = 20, wrapAt = -1, count = 0;
  std::size_t length = 0;
  double after = 0, linger = 2;
  bool now = false, fast = false;

  auto* deviceOpt = app.add_option("--device", device,
                                   "send on this serial device (set to 2400 baud 8N1, raw) "
                                   "instead of a new pseudo-terminal")
                        ->type_name("PATH");
  app.add_option("--link", link,
                 "make PATH a symbolic link to the pseudo-terminal's slave, removed at the "
                 "end; an existing PATH is replaced only if it is a symbolic link to a "
                 "pseudo-terminal or to nothing")
      ->type_name("PATH")
      ->excludes(deviceOpt);
  auto* dumpOpt = app.add_option("--dump", dumpFile, "send the bytes of this file as the dump")
                      ->type_name("FILE")
                      ->check(CLI::ExistingFile);
  app.add_option("--model", model,
                 "panel model, sets the event codes used: 7100 (1..52), 7200 (1..117), "
                 "7300 (1..121), 7400 (1..255)")
      ->check(CLI::IsMember({"7100", "7200", "7300", "7400"}))
      ->capture_default_str()
      ->excludes(dumpOpt);
  auto* eventsOpt =
      app.add_option("--events", events, "number of stored events, 0..512 (512 with --wrap-at)")
          ->type_name("N")
          ->check(CLI::Range(0, 512))
          ->capture_default_str()
          ->excludes(dumpOpt);
  auto* wrapOpt =
      app.add_option("--wrap-at", wrapAt,
                     "ring wrapped: all 512 slots used, the oldest event in this slot (2..511)")
          ->type_name("SLOT")
          ->check(CLI::Range(2, 511))
          ->excludes(dumpOpt);
  app.add_option("--start", start,
                 "time of the oldest event, YY-MM-DD/hh:mm:ss (events follow "
                 "one minute apart)")
      ->excludes(dumpOpt);
  app.add_option("--trailer", trailer,
                 "8-byte trailer after the ring: none (4096 bytes), zero, good or bad "
                 "(six 0xFF bytes and a right or wrong checksum)")
      ->check(CLI::IsMember({"none", "zero", "good", "bad"}))
      ->capture_default_str()
      ->excludes(dumpOpt);
  app.add_option("--length", length,
                 "cut or pad the dump with zero bytes to N bytes (a length the reader "
                 "does not accept, e.g. 4100)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{65536}))
      ->excludes(dumpOpt);
  app.add_flag("--now", now, "send the first dump at once");
  app.add_option("--after", after,
                 "send a dump SECONDS after the start and again SECONDS after each dump")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber);
  app.add_option("--count", count, "quit after N dumps (0: until q or end of input)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--linger", linger,
                 "after the last dump keep the pseudo-terminal up to SECONDS for the "
                 "reader (ends early once the reader has kept the port closed for 1 s)")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--fast", fast, "write the whole dump at once instead of at 2400 baud");
  app.set_version_flag("--version", std::string("kelvo-panel-sim ") + KELVO_VERSION,
                       "print the version and exit");
  app.footer(
      "Exit status: 0 done, 1 the line or the dump file cannot be used, 2 bad usage or a\n"
      "--link path that is not replaced.");

  const auto usageError = [](const std::string& message) {
    Say(message);
    std::cerr << "Run 'kelvo-panel-sim --help' for more.\n";
    return kExitUsage;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << '\n';
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }
  // A wrapped ring has all its slots written: a smaller number of events
  // cannot be honoured.
  if (wrapOpt->count() > 0 && eventsOpt->count() > 0 && events != 512) {
    return usageError("--events " + std::to_string(events) +
                      " cannot be combined with --wrap-at: a wrapped ring holds all 512 "
                      "events; leave out --events or --wrap-at");
  }

  // The dump.
  std::vector<Byte> dump;
  if (!dumpFile.empty()) {
    std::ifstream in(dumpFile, std::ios::binary);
    if (!in) {
      Say(SysError("cannot read " + dumpFile));
      return kExitNoLine;
    }
    dump.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (dump.empty()) Say("warning: " + dumpFile + " is empty; nothing will be sent");
  } else {
    kelvo::DumpOptions o;
    o.events = events;
    // Event codes are bytes: KELVO 7400's catalogue goes one code further.
    o.lastCode = std::min(kelvo::Traits(*kelvo::PanelModelFromNumber(model)).lastEventCode, 255);
    o.wrapAt = wrapAt;
    o.length = length;
    static const std::map<std::string, kelvo::TrailerKind> kTrailer = {
        {"none", kelvo::TrailerKind::None},
        {"zero", kelvo::TrailerKind::Zero},
        {"good", kelvo::TrailerKind::GoodChecksum},
        {"bad", kelvo::TrailerKind::BadChecksum}};
    o.trailer = kTrailer.at(trailer);
    if (!start.empty() && !ParseStart(start, o.start)) {
      return usageError("--start wants YY-MM-DD/hh:mm:ss, got \"" + start + "\"");
    }
    try {
      dump = kelvo::BuildDump(o);
    } catch (const std::exception& e) {
      return usageError(std::string("cannot build the dump: ") + e.what());
    }
  }

  // Signals are caught before the link exists, so that it is always removed.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // In the background a read of the terminal fails instead of stopping the
  // simulator; it is not even tried while another job owns the terminal.
  ::signal(SIGTTIN, SIG_IGN);

  // The line.
  std::optional<Line> line = device.empty() ? OpenPty() : OpenDevice(device);
  if (!line) return kExitNoLine;
  if (line->pty) {
    if (!link.empty() && !MakeLink(link, line->slave)) {
      ::close(line->fd);
      return kExitUsage;
    }
    std::cout << line->slave << std::endl;
    Say("panel on " + line->slave + (link.empty() ? "" : " (link " + link + ")") + ", " +
        std::to_string(dump.size()) + "-byte dump");
  } else {
    Say("panel on " + device + ", " + std::to_string(dump.size()) + "-byte dump");
  }

  int sent = 0;
  bool stdinOpen = true;
  auto next = after > 0 ? std::optional(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(after)))
                        : std::nullopt;
  auto sendOne = [&] {
    SendDump(*line, dump, fast, ++sent);
    if (after > 0) {
      next = Clock::now() +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
    }
  };
  if (!now && !next) {
    Say(StdinIsBackgroundTerminal()
            ? "running in the background: bring it to the foreground (fg) and press Enter "
              "to send a dump, or start it with --after SECONDS"
            : "press Enter to send a dump, q to quit");
  }
  if (now) sendOne();

  std::string pending;
  while (!gStop && (count == 0 || sent < count)) {
    if (!stdinOpen && !next) break;
    int timeout = -1;
    if (next) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
      timeout = static_cast<int>(std::max<long>(0, left.count()));
    }
    // A terminal owned by another job is looked at again twice a second,
    // so that Enter works once the simulator is in the foreground.
    const bool readStdin = stdinOpen && !StdinIsBackgroundTerminal();
    if (stdinOpen && !readStdin && (timeout < 0 || timeout > 500)) timeout = 500;
    pollfd p{0, POLLIN, 0};
    const int r = ::poll(&p, readStdin ? 1 : 0, timeout);
    if (r < 0 && errno != EINTR) {
      Say(SysError("poll failed"));
      break;
    }
    if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[256];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && (errno == EIO || errno == EINTR || errno == EAGAIN) && ::isatty(0)) {
        continue;  // moved to the background meanwhile
      }
      if (n <= 0) {
        stdinOpen = false;
        continue;
      }
      bool quit = false;
      for (ssize_t i = 0; i < n && !quit; ++i) {
        if (buf[i] != '\n') {
          pending += buf[i];
          continue;
        }
        if (pending == "q" || pending == "quit") {
          quit = true;
        } else if (count == 0 || sent < count) {
          sendOne();
        }
        pending.clear();
      }
      if (quit) break;
    }
    if (next && Clock::now() >= *next && (count == 0 || sent < count)) sendOne();
  }

  if (count != 0 && sent >= count) Linger(*line, linger);
  ::close(line->fd);
  if (!link.empty()) RemoveLink(link, line->slave);
  return kExitOk;
}
