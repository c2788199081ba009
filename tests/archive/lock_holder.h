/*
 * Runs the sqlite3 shell as a child process with pipes on its input and output, so that the lock
 * belongs to another process. The constructor returns once the shell has printed a marker or the
 * start has failed, so a test asks Held() before relying on the lock. The destructor commits,
 * closes the pipes and waits for the child.
 */
#pragma once
// Another program holding an SQLite archive's write lock: the sqlite3 shell
// inside an exclusive transaction until released.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kelvo::archive::test {

class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child drops its copies of the parent's ends; holding its own write end would keep its
    // input from ever reaching end of file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = "sqlite3";
    std::vector<char*> argv = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    const bool spawned =
        posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toShell_ = in[1];
    fromShell_ = out[0];
    if (!spawned) return;
    Send("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
    std::string seen;
    char buffer[64];
    // The marker may arrive split over several reads, so the output is gathered before searching.
    // End of file or a read error leaves held_ false.
    while (seen.find("held") == std::string::npos) {
      const ssize_t n = ::read(fromShell_, buffer, sizeof buffer);
      if (n <= 0) return;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    held_ = true;
  }
  ~LockHolder() {
    Send("COMMIT;\n.quit\n");
    ::close(toShell_);
    ::close(fromShell_);
    // Reaps the child, so its process and lock are gone before the test goes on.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool Held() const { return held_; }

 private:
  void Send(const std::string& text) {
    if (::write(toShell_, text.data(), text.size()) < 0) held_ = false;
  }
  pid_t pid_ = -1;
  int toShell_ = -1, fromShell_ = -1;
  bool held_ = false;
};

}  // namespace kelvo::archive::test
