// The key store's file operations on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zel_escrow_desktop/key_store_files.h"
#include "zel_escrow_desktop/posix_descriptor.h"

namespace zel::store_files {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> usableFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path folder(value);
  // A relative parent would put records wherever the program happens to be started.
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace

PathType pathType(const fs::path& path) {
  switch (fs::symlink_status(path).type()) {
    case fs::file_type::not_found:
      return PathType::missing;
    case fs::file_type::regular:
      return PathType::regular;
    default:
      return PathType::other;
  }
}

std::optional<RegularRead> readRegular(const fs::path& file, std::size_t cap) {
  // Without O_NONBLOCK a FIFO with no writer would block the open itself, before any check.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) systemFailure("open", file);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) systemFailure("status", file);
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  SecretBytes bytes(cap);
  std::size_t done = 0;
  while (done < cap) {
    const ssize_t got = ::read(fd.get(), bytes.data() + done, cap - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) systemFailure("read", file);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  RegularRead read{static_cast<std::uintmax_t>(info.st_size), SecretBytes()};
  read.bytes = done == cap ? std::move(bytes) : SecretBytes(bytes.view().first(done));
  return read;
}

void createDurably(const fs::path& file, ByteView data, bool& created) {
  Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) systemFailure("create", file);
  created = true;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(fd.get(), data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) systemFailure("write", file);
    done += static_cast<std::size_t>(put);
  }
  if (::fsync(fd.get()) != 0) systemFailure("fsync", file);
  fd.close(file);
}

// A created or renamed entry is durable only once its folder is flushed too.
void syncFolder(const fs::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) systemFailure("fsync", folder);
}

void renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    systemFailure("rename", from);
  }
}

std::optional<fs::path> localAppDataParent() {
  if (auto folder = usableFolder("LOCALAPPDATA")) return folder;
  if (auto folder = usableFolder("XDG_DATA_HOME")) return folder;
  if (auto home = usableFolder("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

// Open-file-description locks belong to this open of the file, so they also exclude other
// threads of this process and survive unrelated closes of the same file; they conflict with
// classic fcntl locks taken by other processes. Without them, a process-wide mutex covers the
// threads, since classic locks are shared by the whole process.
struct WriteLock::Held {
  explicit Held(const fs::path& file)
      : fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (!fd.valid()) systemFailure("open", file);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
#ifdef F_OFD_SETLKW
    const int command = F_OFD_SETLKW;
#else
    const int command = F_SETLKW;
#endif
    while (::fcntl(fd.get(), command, &whole) != 0) {
      if (errno == EINTR) continue;
      systemFailure("lock", file);
    }
  }
#ifndef F_OFD_SETLKW
  static std::mutex& processMutex() {
    static std::mutex mutex;
    return mutex;
  }
  std::unique_lock<std::mutex> threads{processMutex()};
#endif
  // Closing the file releases the lock.
  Descriptor fd;
};

WriteLock::WriteLock(const fs::path& file) : held_(std::make_unique<Held>(file)) {}

WriteLock::~WriteLock() = default;

}  // namespace zel::store_files
