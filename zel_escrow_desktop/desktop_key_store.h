#pragma once
// The write-once protected key store: one sealed file per record in the user's local data
// folder. A saved record is never replaced or deleted; an interrupted save stays on disk as a
// ".pending" file for manual recovery. Only a save whose pending file could not be written
// completely removes that file again before it reports the failure.
#include <QThreadPool>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zel_escrow_desktop/data_protection.h"
#include "zel_escrow_desktop/key_store_files.h"
#include "zel_escrow_rehearsal/session/key_store.h"

namespace zel {

inline constexpr std::string_view kDefaultDataFolder = "ZelMarket/Signer";
inline constexpr std::size_t kRecordMaxBytes = 8192;
inline constexpr std::size_t kSealedFileMaxBytes = 16384;

class DesktopKeyStore final : public KeyStore {
 public:
  // The data folder is the local application data folder (LOCALAPPDATA; elsewhere than Windows
  // also XDG_DATA_HOME, then HOME/.local/share) followed by dataFolder. Nothing is created
  // here. Fails with StateFailure "Local app data unavailable" when no parent folder is usable.
  explicit DesktopKeyStore(std::string_view dataFolder = kDefaultDataFolder);
  // An explicit data folder, protection and file layer, for tests and tools.
  DesktopKeyStore(std::filesystem::path directory, std::shared_ptr<const DataProtection> protection,
                  std::shared_ptr<const KeyStoreFiles> files = systemKeyStoreFiles());
  ~DesktopKeyStore() override;
  DesktopKeyStore(const DesktopKeyStore&) = delete;
  DesktopKeyStore& operator=(const DesktopKeyStore&) = delete;

  const std::filesystem::path& directory() const noexcept { return directory_; }

  // Both run their file work on the store's own workers (a save may wait for another process's
  // lock) and complete on the calling thread. No cache: every read goes to the disk.
  QCoro::Task<std::optional<SecretText>> read(std::string storageNamespace) override;
  QCoro::Task<void> write(std::string storageNamespace, std::string text) override;

  // The same operations, blocking the calling thread.
  std::optional<SecretText> readBlocking(std::string_view storageNamespace) const;
  void writeBlocking(std::string_view storageNamespace, std::string_view text) const;

  // The record file of a namespace; ArgumentFailure "Invalid storage namespace" when the name
  // is not one of the two record kinds.
  std::filesystem::path _file(std::string_view storageNamespace) const;
  // Reads one sealed file without looking for a pending save.
  std::optional<SecretText> _read(const std::filesystem::path& file) const;
  // Runs the protection and enforces its output limit.
  SecretBytes _protect(ByteView data, ProtectDirection direction) const;

 private:
  std::filesystem::path directory_;
  std::shared_ptr<const DataProtection> protection_;
  std::shared_ptr<const KeyStoreFiles> files_;
  // Our own workers, so saves waiting for another process's lock never hold up the global pool
  // used for slow computations.
  std::unique_ptr<QThreadPool> workers_;
};

}  // namespace zel
