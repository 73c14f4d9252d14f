// The key store's file operations on Windows. Links (reparse points) at a record path are
// never followed; renames never replace and are written through, so no folder flush is needed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "zel_escrow_desktop/key_store_files.h"

namespace zel::store_files {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void systemFailure(const char* what, const fs::path& path) {
  const DWORD error = ::GetLastError();
  throw fs::filesystem_error(what, path,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

// An owned file handle.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  // A failing close can be the first report of lost written data, so it is not ignored.
  void close(const fs::path& path) {
    if (!::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE))) systemFailure("close", path);
  }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A reparse point is a link or a mount point: never what it points at.
constexpr DWORD kNotRegular =
    FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

DWORD chunk(std::size_t left) {
  return static_cast<DWORD>(std::min<std::size_t>(left, std::numeric_limits<DWORD>::max()));
}

}  // namespace

PathType pathType(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathType::missing;
    systemFailure("status", path);
  }
  return (attributes & kNotRegular) != 0 ? PathType::other : PathType::regular;
}

std::optional<RegularRead> readRegular(const fs::path& file, std::size_t cap) {
  Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) systemFailure("open", file);
  // The type again, of what was opened: the path may have changed since the caller looked.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & kNotRegular) != 0) {
    return std::nullopt;
  }
  SecretBytes bytes(cap);
  std::size_t done = 0;
  while (done < cap) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), bytes.data() + done, chunk(cap - done), &got, nullptr)) {
      systemFailure("read", file);
    }
    if (got == 0) break;
    done += got;
  }
  RegularRead read{(static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                   SecretBytes()};
  read.bytes = done == cap ? std::move(bytes) : SecretBytes(bytes.view().first(done));
  return read;
}

void createDurably(const fs::path& file, ByteView data, bool& created) {
  // CREATE_NEW fails on anything already there, a link included.
  Handle handle(::CreateFileW(
      file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) systemFailure("create", file);
  created = true;
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD put = 0;
    if (!::WriteFile(handle.get(), data.data() + done, chunk(data.size() - done), &put, nullptr) ||
        put == 0) {
      systemFailure("write", file);
    }
    done += put;
  }
  if (!::FlushFileBuffers(handle.get())) systemFailure("flush", file);
  handle.close(file);
}

// Renames are written through; the folder needs no flush of its own.
void syncFolder(const fs::path&) {}

void renameNoReplace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing destination makes the call fail.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    systemFailure("rename", from);
  }
}

// Only LOCALAPPDATA: Windows always sets it for a logged-on user.
std::optional<fs::path> localAppDataParent() {
  const wchar_t* value = ::_wgetenv(L"LOCALAPPDATA");
  if (value == nullptr || *value == L'\0') return std::nullopt;
  fs::path folder(value);
  // A relative parent would put records wherever the program happens to be started.
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

// LockFileEx locks belong to the handle, so a second handle of this process waits as well.
struct WriteLock::Held {
  // Read access as well: LockFileEx wants a handle with read or write access.
  explicit Held(const fs::path& file)
      : handle(::CreateFileW(file.c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr)) {
    if (!handle.valid()) systemFailure("open", file);
    OVERLAPPED whole{};
    if (!::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      systemFailure("lock", file);
    }
  }
  ~Held() {
    OVERLAPPED whole{};
    ::UnlockFileEx(handle.get(), 0, MAXDWORD, MAXDWORD, &whole);
  }
  Handle handle;
};

WriteLock::WriteLock(const fs::path& file) : held_(std::make_unique<Held>(file)) {}

WriteLock::~WriteLock() = default;

}  // namespace zel::store_files
