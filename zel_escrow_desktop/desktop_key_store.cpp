#include "zel_escrow_desktop/desktop_key_store.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdlib>
#include <exception>
#include <regex>
#include <system_error>
#include <utility>

#include "zel_market_escrow_lab/failures.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "zel_escrow_desktop/posix_descriptor.h"
#endif

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInterrupted = "Interrupted save preserved; recovery required";

[[noreturn]] void stateFailure(std::string_view message) {
  throw StateFailure(std::string(message));
}

const std::regex& names() {
  static const std::regex pattern("^zel_production_identity_v1_[a-f0-9]{64}(_recovery_check_v1)?$");
  return pattern;
}

std::string_view asText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Zeroes a text we own once the step that needed it ends.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { wipeString(text); }
};

fs::path pendingOf(const fs::path& file) {
  fs::path pending = file;
  pending += ".pending";
  return pending;
}

bool present(const fs::path& path) {
  return fs::exists(fs::symlink_status(path));
}

// ---- Platform file operations: capped read, durable exclusive create, folder flush,
// ---- rename that never replaces, and the cross-process write lock.

#ifdef _WIN32

Bytes readCapped(const fs::path& file, std::size_t cap) {
  Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) systemFailure("open", file);
  Bytes bytes(cap);
  std::size_t done = 0;
  while (done < cap) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), bytes.data() + done, static_cast<DWORD>(cap - done), &got,
                    nullptr)) {
      systemFailure("read", file);
    }
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

void createDurably(const fs::path& file, ByteView data) {
  Handle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!handle.valid()) systemFailure("create", file);
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD put = 0;
    if (!::WriteFile(handle.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &put,
                     nullptr) ||
        put == 0) {
      systemFailure("write", file);
    }
    done += put;
  }
  if (!::FlushFileBuffers(handle.get())) systemFailure("flush", file);
}

// Renames are written through below; the folder itself needs no separate flush.
void syncFolder(const fs::path&) {}

void renameNoReplace(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    systemFailure("rename", from);
  }
}

class WriteLock {
 public:
  explicit WriteLock(const fs::path& file)
      // Read access as well: LockFileEx wants a handle with read or write access.
      : handle_(::CreateFileW(file.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!handle_.valid()) systemFailure("open", file);
    OVERLAPPED whole{};
    if (!::LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      systemFailure("lock", file);
    }
  }
  ~WriteLock() {
    OVERLAPPED whole{};
    ::UnlockFileEx(handle_.get(), 0, MAXDWORD, MAXDWORD, &whole);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  Handle handle_;
};

#else

[[noreturn]] void systemFailure(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // A failing close can be the first report of lost written data, so it is not ignored.
  void close(const fs::path& path) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) systemFailure("close", path);
  }

 private:
  int fd_;
};

Bytes readCapped(const fs::path& file, std::size_t cap) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) systemFailure("open", file);
  Bytes bytes(cap);
  std::size_t done = 0;
  while (done < cap) {
    const ssize_t got = ::read(fd.get(), bytes.data() + done, cap - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) systemFailure("read", file);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

void createDurably(const fs::path& file, ByteView data) {
  Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) systemFailure("create", file);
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

// Makes a created or renamed entry itself durable.
void syncFolder(const fs::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) systemFailure("fsync", folder);
}

void renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    systemFailure("rename", from);
  }
}

// Open-file-description locks belong to this open of "write.lock", so they also exclude other
// threads of this process and survive unrelated closes of the same file; they conflict with
// classic fcntl locks taken by other processes. Without them, a process-wide mutex covers the
// threads, since classic locks are shared by the whole process.
class WriteLock {
 public:
  explicit WriteLock(const fs::path& file) {
#ifndef F_OFD_SETLKW
    threads_ = std::unique_lock(processMutex());
#endif
    fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) systemFailure("open", file);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
#ifdef F_OFD_SETLKW
    const int command = F_OFD_SETLKW;
#else
    const int command = F_SETLKW;
#endif
    while (::fcntl(fd_, command, &whole) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      errno = error;
      systemFailure("lock", file);
    }
  }
  // Closing the file releases the lock.
  ~WriteLock() {
    ::close(fd_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
#ifndef F_OFD_SETLKW
  static std::mutex& processMutex() {
    static std::mutex mutex;
    return mutex;
  }
  std::unique_lock<std::mutex> threads_;
#endif
  int fd_ = -1;
};

#endif

// ---- The store's rules, on plain values so they can run on any thread.

struct Place {
  fs::path directory;
  std::shared_ptr<const DataProtection> protection;
};

fs::path recordFile(const fs::path& directory, std::string_view storageNamespace) {
  if (!std::regex_match(storageNamespace.begin(), storageNamespace.end(), names())) {
    throw ArgumentFailure("Invalid storage namespace");
  }
  return directory / (std::string(storageNamespace) + ".dpapi");
}

SecretBytes protectLimited(const Place& place, ByteView data, ProtectDirection direction) {
  SecretBytes out = place.protection->protect(data, direction);
  if (out.size() > kProtectedOutputMax) stateFailure(kProtectionUnavailable);
  return out;
}

std::optional<std::string> readFile(const Place& place, const fs::path& file) {
  const fs::file_status status = fs::symlink_status(file);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() != fs::file_type::regular) stateFailure("Regular identity file required");
  if (fs::file_size(file) > kSealedFileMaxBytes) stateFailure("Identity file too large");
  // One byte over the cap is enough to notice a file that grew after the size check.
  const Bytes sealed = readCapped(file, kSealedFileMaxBytes + 1);
  if (sealed.empty() || sealed.size() > kSealedFileMaxBytes) stateFailure("Invalid identity file");
  const SecretBytes plain = protectLimited(place, sealed, ProtectDirection::unseal);
  if (!isStrictUtf8(plain.view())) stateFailure("Invalid identity file");
  return std::string(asText(plain.view()));
}

std::optional<std::string> readRecord(const Place& place, std::string_view storageNamespace) {
  const fs::path file = recordFile(place.directory, storageNamespace);
  if (present(pendingOf(file))) stateFailure(kInterrupted);
  return readFile(place, file);
}

void writeRecord(const Place& place, std::string_view storageNamespace, std::string_view text) {
  const fs::path file = recordFile(place.directory, storageNamespace);
  const ByteView bytes = asBytes(text);
  if (bytes.empty() || bytes.size() > kRecordMaxBytes || !isStrictUtf8(bytes)) {
    throw ArgumentFailure("Invalid identity record");
  }
  fs::create_directories(place.directory);
  // Held from the existence check to the rename, so two processes never save at once.
  const WriteLock lock(place.directory / "write.lock");
  if (std::optional<std::string> existing = readFile(place, file)) {
    const WipeOnExit wipe{*existing};
    if (*existing == text) return;
    stateFailure("Existing identity record cannot be replaced");
  }
  const SecretBytes sealed = protectLimited(place, bytes, ProtectDirection::seal);
  const fs::path pending = pendingOf(file);
  if (present(pending)) stateFailure(kInterrupted);
  createDurably(pending, sealed.view());
  syncFolder(place.directory);
  {
    std::optional<std::string> back = readFile(place, pending);
    const bool same = back && *back == text;
    if (back) wipeString(*back);
    // The pending file stays for manual recovery; the record path is never touched.
    if (!same) stateFailure("Protected write verification failed");
  }
  renameNoReplace(pending, file);
  syncFolder(place.directory);
}

std::optional<fs::path> usableFolder(const char* name) {
#ifdef _WIN32
  const std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = ::_wgetenv(wide.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
#else
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
#endif
  fs::path folder(value);
  // A relative parent would put records wherever the program happens to be started.
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

fs::path localAppData() {
  if (auto folder = usableFolder("LOCALAPPDATA")) return *folder;
#ifndef _WIN32
  if (auto folder = usableFolder("XDG_DATA_HOME")) return *folder;
  if (auto home = usableFolder("HOME")) return *home / ".local" / "share";
#endif
  stateFailure("Local app data unavailable");
}

std::unique_ptr<QThreadPool> makeWorkers() {
  auto pool = std::make_unique<QThreadPool>();
  pool->setMaxThreadCount(4);
  return pool;
}

// A worker's read result; the text is zeroed when the last holder lets go.
struct ReadOutcome {
  std::exception_ptr failure;
  std::optional<std::string> text;
  ~ReadOutcome() {
    if (text) wipeString(*text);
  }
};

}  // namespace

DesktopKeyStore::DesktopKeyStore(std::string_view dataFolder)
    : DesktopKeyStore(localAppData() / fs::path(dataFolder), userDataProtection()) {}

DesktopKeyStore::DesktopKeyStore(fs::path directory,
                                 std::shared_ptr<const DataProtection> protection)
    : directory_(std::move(directory)),
      protection_(std::move(protection)),
      workers_(makeWorkers()) {}

// Waits for running workers: they hold only values, but the pool itself must outlive them.
DesktopKeyStore::~DesktopKeyStore() = default;

fs::path DesktopKeyStore::_file(std::string_view storageNamespace) const {
  return recordFile(directory_, storageNamespace);
}

std::optional<std::string> DesktopKeyStore::_read(const fs::path& file) const {
  return readFile(Place{directory_, protection_}, file);
}

SecretBytes DesktopKeyStore::_protect(ByteView data, ProtectDirection direction) const {
  return protectLimited(Place{directory_, protection_}, data, direction);
}

std::optional<std::string> DesktopKeyStore::readBlocking(std::string_view storageNamespace) const {
  return readRecord(Place{directory_, protection_}, storageNamespace);
}

void DesktopKeyStore::writeBlocking(std::string_view storageNamespace,
                                    std::string_view text) const {
  writeRecord(Place{directory_, protection_}, storageNamespace, text);
}

QCoro::Task<std::optional<std::string>> DesktopKeyStore::read(std::string storageNamespace) {
  auto work = [place = Place{directory_, protection_}, name = std::move(storageNamespace)]() {
    auto outcome = std::make_shared<ReadOutcome>();
    try {
      outcome->text = readRecord(place, name);
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    return outcome;
  };
  const std::shared_ptr<ReadOutcome> outcome =
      co_await QtConcurrent::run(workers_.get(), std::move(work));
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  co_return outcome->text;
}

QCoro::Task<void> DesktopKeyStore::write(std::string storageNamespace, std::string text) {
  // The worker gets its own copy, which it zeroes; ours is zeroed at once.
  SecretBytes bytes(asBytes(text));
  wipeString(text);
  auto work = [place = Place{directory_, protection_}, name = std::move(storageNamespace),
               bytes = std::move(bytes)]() mutable {
    std::exception_ptr failure;
    try {
      writeRecord(place, name, asText(bytes.view()));
    } catch (...) {
      failure = std::current_exception();
    }
    bytes.wipe();
    return failure;
  };
  const std::exception_ptr failure = co_await QtConcurrent::run(workers_.get(), std::move(work));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zel
