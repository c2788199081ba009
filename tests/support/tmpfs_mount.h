#pragma once
// A small tmpfs mounted for one test: a real file system that fills up.
// Mounting needs root (CAP_SYS_ADMIN); where it is impossible outside CI the
// test is skipped with the reason, in CI (CI set in the environment) it fails.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kelvo::test {

class TmpfsMount {
 public:
  // Mounts a tmpfs of `size` (mount syntax: "64k") on a fresh folder.
  explicit TmpfsMount(const std::string& size) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-tmpfs-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      error_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    path_ = tmpl;
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error_ = std::string("mount tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  const std::filesystem::path& Path() const { return path_; }

  // Free bytes left for files.
  std::uint64_t FreeBytes() const {
    struct statvfs s {};
    ::statvfs(path_.c_str(), &s);
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string error_;
};

// In a test body: mounts `var` or skips (fails in CI) when that is impossible.
#define KELVO_MOUNT_TMPFS_OR_SKIP(var, size)                                                \
  ::kelvo::test::TmpfsMount var(size);                                                      \
  if (!var.Mounted()) {                                                                     \
    const char* ci = ::getenv("CI");                                                        \
    if (ci != nullptr && *ci != '\0') FAIL() << "a tmpfs is needed in CI: " << var.Error(); \
    GTEST_SKIP() << "no tmpfs could be mounted (" << var.Error()                            \
                 << "); run as root to test a full disk";                                   \
  }

}  // namespace kelvo::test
