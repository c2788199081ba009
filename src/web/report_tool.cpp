/*
 * Starts a program with posix_spawn, collects its two output streams through pipes and reaps it.
 * RunTool polls both pipes together, so a child that fills one is not stuck while the other is
 * read. Reading ends when both streams end, the deadline passes or a stream outgrows the limit; in
 * the last two cases the child is killed and finished stays false.
 */
#include "web/report_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace kelvo::web {

ToolResult RunTool(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, std::chrono::seconds timeLimit,
                   std::size_t limit) {
  ToolResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends close at exec through O_CLOEXEC; the copies dup2 makes lack that flag and stay
  // open in the program.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argvText{program.string()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  // Pointers are taken once argvText is complete, as a later insert could move the strings. Both
  // arrays must end with a null pointer.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = environment;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held these write ends, read would not report the end of the output.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  bool killed = false;
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than 1 ms left is cut to 0 and counts as expired.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, and the closing loop below skips them.
        fds[i].fd = -1;
        --open;
      } else if (into[i]->size() + static_cast<std::size_t>(n) <= limit) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        // The limit holds for each stream by itself, and the chunk that would pass it is dropped
        // whole: with limit 100000, 65536 bytes held and 40000 read make 105536.
        kill(pid, SIGKILL);
        killed = true;
        open = 0;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) {
    result.finished = true;
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

std::filesystem::path ReportToolPath(const std::string& configured) {
  if (!configured.empty()) return configured;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    // For a program at /opt/k/bin/server this is /opt/k/bin/kelvo-report-pdf, taken if this
    // process may execute it.
    const std::filesystem::path beside = self.parent_path() / "kelvo-report-pdf";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "/usr/bin/kelvo-report-pdf";
}

}  // namespace kelvo::web
