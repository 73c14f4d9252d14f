#pragma once
// The operating system's file operations the key store is built from: one implementation per
// system (key_store_files_posix.cpp, key_store_files_windows.cpp). Failures are the file
// system's own (std::filesystem::filesystem_error); none of these knows the store's rules.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "zel_market_escrow_lab/crypto.h"

namespace zel::store_files {

enum class PathType { missing, regular, other };

// What is at a path, without following a link there (a link is "other").
PathType pathType(const std::filesystem::path& path);

// At most cap bytes of a regular file, opened without following a link at its path.
Bytes readCapped(const std::filesystem::path& file, std::size_t cap);

// Creates a new file (nothing may exist at the path, not even a link), writes all bytes and
// flushes them to the storage device.
void createDurably(const std::filesystem::path& file, ByteView data);

// Makes entries just created or renamed in a folder durable, where the system needs that.
void syncFolder(const std::filesystem::path& folder);

// Renames a file; fails rather than replace anything at the destination.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The parent of the signer's data folder: the user's local application data folder, or
// nothing when the environment names no usable (set, non-empty, absolute) folder.
std::optional<std::filesystem::path> localAppDataParent();

// An exclusive lock on a whole file, opened for appending (created if missing), waiting until
// granted. It also excludes other threads of this process; destruction releases it.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& file);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace zel::store_files
