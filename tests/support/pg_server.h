#pragma once
// A PostgreSQL server of the test's own, to stop and start again mid-run: a
// fresh cluster (initdb) in a temporary folder, listening only on a Unix
// socket in that folder, run by pg_ctl. As root the server runs as the
// `postgres` user (it refuses to run as root).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kelvo::test {

class OwnPgServer {
 public:
  // In a folder of its own: no other server's socket. Over TCP, only in a
  // network of the test's own (see vanished_server_test.cpp).
  static constexpr int kPort = 5432;

  // `tcp`: it listens on 127.0.0.1 too, besides its Unix socket.
  explicit OwnPgServer(bool tcp = false) : OwnPgServer(tcp, nullptr) {}

  // A streaming replica of `primary` (running): a base backup of it that
  // follows its write-ahead log, read-only (a hot standby).
  static std::unique_ptr<OwnPgServer> ReplicaOf(const OwnPgServer& primary) {
    return std::unique_ptr<OwnPgServer>(new OwnPgServer(false, &primary));
  }

 private:
  OwnPgServer(bool tcp, const OwnPgServer* primary) {
    bin_ = FindBin();
    if (bin_.empty()) {
      problem_ = "no /usr/lib/postgresql/*/bin/initdb (package postgresql)";
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-pg-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      problem_ = "no temporary folder";
      return;
    }
    dir_ = tmpl;
    if (::geteuid() == 0 && Spawn({"chown", "postgres:", dir_.string()}) != 0) {
      problem_ = "cannot hand " + dir_.string() + " to the postgres user";
      return;
    }
    if (primary != nullptr) {
      if (Spawn(AsServerUser({(bin_ / "pg_basebackup").string(), "-D", Data(), "-R", "-X", "stream",
                              "-h", primary->dir_.string(), "-p", std::to_string(kPort), "-U",
                              "postgres", "--no-sync", "--checkpoint=fast"})) != 0) {
        problem_ = "pg_basebackup failed";
        return;
      }
    } else if (Spawn(AsServerUser({(bin_ / "initdb").string(), "-D", Data(), "-A", "trust", "-U",
                                   "postgres", "-E", "UTF8", "--no-sync"})) != 0) {
      problem_ = "initdb failed";
      return;
    }
    std::ofstream conf(Data() + "/postgresql.conf", std::ios::app);
    conf << "listen_addresses = '" << (tcp ? "127.0.0.1" : "") << "'\n"
         << "unix_socket_directories = '" << dir_.string() << "'\n"
         << "port = " << kPort << "\n"
         << "fsync = off\n";
    if (!conf.flush()) problem_ = "cannot write postgresql.conf";
  }

 public:
  ~OwnPgServer() {
    if (running_) Stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  OwnPgServer(const OwnPgServer&) = delete;
  OwnPgServer& operator=(const OwnPgServer&) = delete;

  // Empty when the server can be run; else why not.
  const std::string& Problem() const { return problem_; }

  bool Start() {
    running_ =
        Spawn(AsServerUser({(bin_ / "pg_ctl").string(), "-D", Data(), "-l",
                            (dir_ / "server.log").string(), "-w", "-t", "60", "start"})) == 0;
    return running_;
  }
  bool Stop() {
    const bool stopped = Spawn(AsServerUser({(bin_ / "pg_ctl").string(), "-D", Data(), "-w", "-m",
                                             "fast", "stop"})) == 0;
    if (stopped) running_ = false;
    return stopped;
  }
  bool Running() const { return running_; }

  // Sends `sig` to the server's every process (the postmaster and its
  // children: the backends, the background workers): SIGSTOP freezes the
  // server, its connections kept open but answering nothing, as a server
  // whose machine hangs; SIGCONT lets it go on. False when no process was
  // found.
  bool SignalAll(int sig) const {
    std::ifstream pidFile(Data() + "/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0) return false;
    std::vector<pid_t> pids{postmaster};
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(it->path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid ...: the command may hold spaces and parentheses.
      const std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      if (rest >> state >> parent && parent == postmaster) pids.push_back(std::stoi(name));
    }
    bool sent = false;
    for (const pid_t pid : pids) sent = ::kill(pid, sig) == 0 || sent;
    return sent;
  }

  // Makes a database; returns the libpq URI of it.
  std::string CreateDatabase(const std::string& name) {
    if (Spawn({(bin_ / "createdb").string(), "-h", dir_.string(), "-p", std::to_string(kPort), "-U",
               "postgres", name}) != 0)
      return {};
    return Uri(name);
  }
  std::string Uri(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_.string() +
           "&port=" + std::to_string(kPort) + "&user=postgres";
  }

  // Runs a program with arguments (no shell), its output thrown away;
  // returns its exit status, or -1.
  static int Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The server's user may not enter the test's working folder.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  static std::filesystem::path FindBin() {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/usr/lib/postgresql", ec), end; !ec && it != end;
         it.increment(ec))
      if (std::filesystem::exists(it->path() / "bin" / "initdb")) found.push_back(it->path());
    if (found.empty()) return {};
    std::sort(found.begin(), found.end());
    return found.back() / "bin";
  }
  std::vector<std::string> AsServerUser(std::vector<std::string> argv) const {
    if (::geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    return argv;
  }
  std::string Data() const { return (dir_ / "data").string(); }

  std::filesystem::path bin_;
  std::filesystem::path dir_;
  std::string problem_;
  bool running_ = false;
};

}  // namespace kelvo::test
