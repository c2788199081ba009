// kelvo-web: the office's view of the shared archive in a web browser, and
// the management of its users.

#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/location/location.h"
#include "cli/help_language.h"
#include "common/messages.h"
#include "common/text_escape.h"
#include "common/version.h"
#include "web/app.h"
#include "web/config.h"
#include "web/http_server.h"
#include "web/passwords.h"
#include "web/report_tool.h"
#include "web/store.h"

namespace {

// Merges the settings file and the command line into one Config, then either serves the web pages
// until a signal arrives or carries out a single user command and exits. Both paths need an
// archive that is a PostgreSQL address and run after InitCrypto. The server side opens archives on
// demand through a callback and passes each HTTP request to the App; the user side works directly
// on a Store at the same config's StoreAddress. Exceptions from either path end in main's last
// catch, which prints one line and gives status 2.
constexpr const char* kProgram = "kelvo-web";
// Status 1 is for a user command refused because of its name, unknown or already taken; usage,
// settings, password and server faults give 2.
constexpr int kExitOk = 0, kExitRefused = 1, kExitError = 2;
constexpr std::size_t kShortestPassword = 8;

// One line on standard error: the line breaks and tabs of a server's
// message become spaces, any other control character is shown escaped.
void Fail(const std::string& message) {
  std::string line;
  for (const char c : message) {
    if (c == '\n' || c == '\t' || c == '\r') {
      // A run of breaks gives one space and leading ones vanish: "a\r\n\tb" becomes "a b", because
      // after the \r the line already ends in a space.
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::cerr << kProgram << ": " << kelvo::EscapeControls(line) << '\n';
}

// One line of standard input; on a terminal without echo, after a prompt.
std::optional<std::string> ReadSecret(const std::string& prompt) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also throws away input typed before the prompt, so stray keys do not end up in the
    // password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    // Echo is restored before the result of the read is looked at, so end of input does not leave
    // the terminal silent.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
  }
  // Nothing means end of input before any character; an empty line comes back as an empty string,
  // and a last line without a line break still counts.
  if (!read) return std::nullopt;
  // A line piped in with CR LF endings still carries the CR after getline, and it would become
  // part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A new password: from a terminal asked twice, from a pipe one line.
std::optional<std::string> NewPassword() {
  const std::optional<std::string> first = ReadSecret(kelvo::Tr(N_("New password: ")));
  if (!first) {
    Fail(kelvo::Tr(N_("no password on standard input")));
    return std::nullopt;
  }
  // Checked before the second prompt, so a short password is not asked for twice.
  if (first->size() < kShortestPassword) {
    Fail(kelvo::Tr(N_("the password is too short (at least {1} characters)"),
                   {std::to_string(kShortestPassword)}));
    return std::nullopt;
  }
  if (isatty(STDIN_FILENO) != 0) {
    const std::optional<std::string> again = ReadSecret(kelvo::Tr(N_("The same again: ")));
    // End of input at the second prompt is treated like a mismatch.
    if (!again || *again != *first) {
      Fail(kelvo::Tr(N_("the passwords differ")));
      return std::nullopt;
    }
  }
  return first;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kelvo::web::ConfigError(kelvo::Tr(N_("cannot read {1}"), {path}));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs until SIGTERM, SIGINT or SIGHUP. Faults while starting up, such as an unreadable
// certificate, leave as exceptions for main to report.
int Serve(const kelvo::web::Config& config) {
  using namespace kelvo;
  const archive::Location location = archive::ParseLocation(config.archive);
  auto store = std::make_shared<web::Store>(config.StoreAddress());
  archive::OpenOptions options;
  options.create = false;
  options.write = false;
  // The callback holds its own copies of the location and options, and each call opens a separate
  // Archive with create and write off.
  web::App app(
      config, store, [location, options] { return archive::Archive::Open(location, options); },
      web::ReportToolPath(config.reportTool));
  // The signals that end the server are taken by sigwait below only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // Must come before the server and the notifier start: a new thread inherits the signal mask, and
  // a thread without it could take the signal and end the process before the orderly stop.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the browser has closed would otherwise kill the process; now the write
  // just fails with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  const web::ListenAddress address = web::ParseListen(config.listen);
  std::string cert, key;
  // The key is read only along with a certificate; without one both strings stay empty and the
  // address is announced as http.
  if (!config.tlsCert.empty()) {
    cert = ReadFile(config.tlsCert);
    key = ReadFile(config.tlsKey);
  }
  web::ConnectionLimits limits;
  limits.unlimitedPeer = config.trustedProxy;
  // Every connection is a file: the soft limit (often 1024) is raised
  // towards the hard one, so that the server's own limit is the one reached.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 &&
                      files.rlim_cur < files.rlim_max) {
    // With a hard limit of 4096 a soft 1024 becomes 4096; with a hard limit of 1048576 it becomes
    // 65536.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // The handler refers to app, so app has to outlive the server; being declared earlier, it is
  // destroyed later.
  web::HttpServer server(
      address, [&app](const web::Request& r) { return app.Handle(r); }, cert, key, 4,
      std::chrono::seconds(config.headerTimeoutSeconds), limits);
  app.StartNotifier();
  std::cerr << Tr(N_("{1}: serving {2} at {3}://{4}:{5}"),
                  {kProgram, location.Display(), cert.empty() ? "http" : "https", address.host,
                   std::to_string(server.Port())})
            << std::endl;
  int signal = 0;
  sigwait(&signals, &signal);
  app.StopNotifier();
  server.Stop();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  kelvo::InitMessages();
  CLI::App app{
      N_("The office's view of the shared archive in a web browser.\n\n"
         "Without a command it serves the pages; \"user\" manages who may log in.")};
  app.set_version_flag("--version", std::string(kProgram) + " " + KELVO_VERSION,
                       N_("Print the version and exit"));
  // Lets the general options follow a command, as in "user add NAME --archive ...". Subcommands
  // inherit this setting when they are created, so it has to be set before the first one is added.
  app.fallthrough();
  std::string configPath = kelvo::web::kDefaultConfigPath, listen, archive;
  auto* configOpt =
      app.add_option("--config", configPath, N_("The settings file (default /etc/kelvo/web.conf)"));
  app.add_option("--listen", listen, N_("Listen at ADDR:PORT (default 127.0.0.1:8080)"));
  app.add_option("--archive", archive,
                 N_("The archive: postgresql://[user@]host[:port]/database (password in\n"
                    "~/.pgpass or PGPASSWORD); overrides the settings file"));

  CLI::App* user = app.add_subcommand("user", N_("Manage the users of the web pages"));
  user->require_subcommand(1);
  // name and panels are shared by several commands, which works because exactly one command is
  // accepted per run.
  std::string name;
  bool office = false, viewer = false;
  std::vector<std::int64_t> panels;
  CLI::App* add =
      user->add_subcommand("add", N_("Add a user; the password is read from standard input"));
  add->add_option("NAME", name, N_("User name"))->required();
  auto* officeFlag = add->add_flag("--office", office, N_("Office staff: every panel"));
  add->add_flag("--viewer", viewer, N_("A customer's viewer: only the panels granted"))
      ->excludes(officeFlag);
  add->add_option("--panel", panels, N_("A panel's id the viewer may see (repeatable)"));
  CLI::App* passwd = user->add_subcommand(
      "passwd", N_("Give a user a new password (read from standard input); ends their sessions"));
  passwd->add_option("NAME", name, N_("User name"))->required();
  CLI::App* disable = user->add_subcommand("disable", N_("Disable a user; ends their sessions"));
  disable->add_option("NAME", name, N_("User name"))->required();
  CLI::App* grant = user->add_subcommand("grant", N_("Let a viewer see more panels"));
  grant->add_option("NAME", name, N_("User name"))->required();
  grant->add_option("--panel", panels, N_("A panel's id (repeatable)"))->required();
  CLI::App* list = user->add_subcommand("list", N_("List the users"));

  kelvo::cli::TranslateHelp(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version also arrive here as exceptions, for which exit returns 0; the library's
    // various error codes all become 2.
    return app.exit(e) == 0 ? kExitOk : kExitError;
  }
  // Equal means neither flag was given, since the parser already rejects both together.
  if (*add && office == viewer) {
    Fail(kelvo::Tr(N_("user add: --office or --viewer")));
    return kExitError;
  }

  kelvo::web::Config config;
  try {
    config = kelvo::web::LoadConfig(configPath, configOpt->count() > 0);
    if (!listen.empty()) {
      // The result is dropped: this only tries the address early, and Serve parses the stored text
      // again.
      kelvo::web::ParseListen(listen);
      config.listen = listen;
    }
    // Applied before the checks below, so --archive can stand in for a settings file that names
    // none.
    if (!archive.empty()) config.archive = archive;
    if (config.archive.empty()) {
      Fail(kelvo::Tr(N_("no archive: set \"archive = postgresql://...\" in {1} or give --archive"),
                     {configPath}));
      return kExitError;
    }
    if (kelvo::archive::ParseLocation(config.archive).engine !=
        kelvo::archive::Engine::Postgresql) {
      Fail(kelvo::Tr(N_("the archive must be a PostgreSQL address (postgresql://...)")));
      return kExitError;
    }
    kelvo::web::InitCrypto();
    if (!*user) return Serve(config);

    kelvo::web::Store store(config.StoreAddress());
    if (*add) {
      const std::optional<std::string> password = NewPassword();
      if (!password) return kExitError;
      // The name is looked up only after a failed insert, to tell a taken name (status 1) from
      // other store faults, which go on to the outer catch (status 2).
      try {
        store.AddUser(name, office ? kelvo::web::Role::Office : kelvo::web::Role::Viewer,
                      kelvo::web::HashPassword(*password));
      } catch (const kelvo::web::StoreError&) {
        if (store.FindUser(name)) {
          Fail(kelvo::Tr(N_("there is a user \"{1}\" already"), {name}));
          return kExitRefused;
        }
        throw;
      }
      for (const std::int64_t panel : panels) store.Grant(name, panel);
      return kExitOk;
    }
    if (*passwd) {
      // Looked up first, so that nobody types a new password for a name that does not exist.
      if (!store.FindUser(name)) {
        Fail(kelvo::Tr(N_("no user \"{1}\""), {name}));
        return kExitRefused;
      }
      const std::optional<std::string> password = NewPassword();
      if (!password) return kExitError;
      store.SetPassword(name, kelvo::web::HashPassword(*password));
      return kExitOk;
    }
    if (*disable || *grant) {
      bool known = *disable ? store.Disable(name) : true;
      // Grant stands left of && so that it runs for each panel even after one has failed; the
      // other way round, the first failure would skip the rest.
      if (*grant)
        for (const std::int64_t panel : panels) known = store.Grant(name, panel) && known;
      if (!known) {
        Fail(kelvo::Tr(N_("no user \"{1}\""), {name}));
        return kExitRefused;
      }
      return kExitOk;
    }
    if (*list) {
      for (const kelvo::web::User& u : store.Users()) {
        // Grants of 3 and 7 give " 3,7", so the line ends in "active 3,7"; a viewer without grants
        // adds nothing.
        std::string granted;
        if (u.role == kelvo::web::Role::Viewer)
          for (const std::int64_t panel : store.Grants(u.id))
            granted += (granted.empty() ? " " : ",") + std::to_string(panel);
        std::cout << kelvo::EscapeControls(u.name) << '\t' << kelvo::web::RoleKey(u.role)
                  << (u.disabled ? "\tdisabled" : "\tactive") << granted << '\n';
      }
      return kExitOk;
    }
  } catch (const std::exception& error) {
    // A database error can quote the address it was given, so the text is masked before it is
    // printed.
    Fail(kelvo::archive::MaskPassword(error.what()));
    return kExitError;
  }
  return kExitOk;
}
