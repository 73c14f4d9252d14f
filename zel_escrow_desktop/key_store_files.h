#pragma once
// The operating system's file operations the key store is built from: one implementation per
// system (key_store_files_posix.cpp, key_store_files_windows.cpp). Failures are the file
// system's own (std::filesystem::filesystem_error); none of these knows the store's rules.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "zel_market_escrow_lab/crypto.h"

namespace zel::store_files {

enum class PathType { missing, regular, other };

// What is at a path, without following a link there (a link is "other").
PathType pathType(const std::filesystem::path& path);

// What reading a file found on the open file itself.
struct RegularRead {
  std::uintmax_t size = 0;  // the file's length when it was opened
  SecretBytes bytes;        // at most the cap of its first bytes
};

// Opens the file without following a link at its path and, where the system has FIFOs, without
// waiting, then takes its type again from the open file: a FIFO, device or folder put at the
// path after the caller looked gives nothing instead of holding the reader. Secret or sealed,
// the bytes read are wiped when released.
std::optional<RegularRead> readRegular(const std::filesystem::path& file, std::size_t cap);

// Creates a new file (nothing may exist at the path, not even a link), writes all bytes and
// flushes them to the storage device. `created` is set as soon as the file exists, so a caller
// can tell a file this call left behind from one that was there before.
void createDurably(const std::filesystem::path& file, ByteView data, bool& created);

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

namespace zel {

// The file operations the store and the key-file protection take through one object, so a test
// can put a layer that fails or records on purpose between them and the file system.
class KeyStoreFiles {
 public:
  virtual ~KeyStoreFiles() = default;
  virtual store_files::PathType pathType(const std::filesystem::path& path) const = 0;
  virtual std::optional<store_files::RegularRead> readRegular(const std::filesystem::path& file,
                                                              std::size_t cap) const = 0;
  virtual void createDurably(const std::filesystem::path& file, ByteView data,
                             bool& created) const = 0;
  // One folder in an existing parent; false when a folder is already there.
  virtual bool createFolder(const std::filesystem::path& folder) const = 0;
  virtual void remove(const std::filesystem::path& file) const = 0;
  virtual void syncFolder(const std::filesystem::path& folder) const = 0;
  virtual void renameNoReplace(const std::filesystem::path& from,
                               const std::filesystem::path& to) const = 0;
};

// The operating system's operations above.
std::shared_ptr<const KeyStoreFiles> systemKeyStoreFiles();

// Creates a folder and its missing parents. A new entry survives a crash only once the folder
// holding it is flushed, so each created folder's parent is flushed before the next level.
void createFoldersDurably(const KeyStoreFiles& files, const std::filesystem::path& folder);

}  // namespace zel
