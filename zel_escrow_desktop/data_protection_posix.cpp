// Per-user data protection where the operating system offers none: AES-256-GCM under a 32-byte
// master key kept in the user's configuration folder, outside the data folder, so a copied data
// folder alone never opens.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "zel_escrow_desktop/data_protection.h"
#include "zel_escrow_desktop/key_store_files.h"
#include "zel_escrow_desktop/posix_descriptor.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlobOverhead = 1 + kNonceSize + kTagSize;
// Binds every blob to this scheme and version.
constexpr std::string_view kLabel = "zel-data-protection-v1";

[[noreturn]] void unavailable() {
  throw StateFailure(std::string(kProtectionUnavailable));
}

Bytes associatedData() {
  Bytes data(kLabel.begin(), kLabel.end());
  data.push_back(kBlobVersion);
  return data;
}

// The master key, or nothing when no key file exists yet. A key file of the wrong kind or size
// is damaged and makes protection unavailable rather than being replaced. Read like a record:
// the type taken without following a link, then again on the file opened without waiting.
std::optional<SecretBytes> readKey(const std::filesystem::path& keyFile,
                                   const KeyStoreFiles& files) {
  const store_files::PathType type = files.pathType(keyFile);
  if (type == store_files::PathType::missing) return std::nullopt;
  if (type != store_files::PathType::regular) unavailable();
  std::optional<store_files::RegularRead> read = files.readRegular(keyFile, kKeySize + 1);
  if (!read || read->size != kKeySize || read->bytes.size() != kKeySize) unavailable();
  return std::move(read->bytes);
}

// A temporary key's name: the key file's name, a random tag in hex, ".tmp".
constexpr std::size_t kTagBytes = 8;
constexpr std::string_view kTemporarySuffix = ".tmp";

std::filesystem::path temporaryOf(const std::filesystem::path& keyFile) {
  std::array<std::uint8_t, kTagBytes> tag{};
  randomBytes(tag);
  std::filesystem::path temporary = keyFile;
  temporary += "." + hexEncode(tag) + std::string(kTemporarySuffix);
  return temporary;
}

bool isTemporaryOf(const std::filesystem::path& keyFile, std::string_view name) {
  const std::string prefix = keyFile.filename().string() + ".";
  if (name.size() != prefix.size() + 2 * kTagBytes + kTemporarySuffix.size() ||
      !name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::string_view tag = name.substr(prefix.size(), 2 * kTagBytes);
  return std::all_of(tag.begin(), tag.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A crash between writing a temporary key and linking it leaves the temporary behind, sometimes
// as a second name of the key itself. Whoever holds the key next removes them; a failure to do so
// is no reason to refuse protection. A first seal racing with this may lose its own temporary
// before linking it, and then finds the key this process holds (see createKey).
void removeLeftovers(const std::filesystem::path& keyFile) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(keyFile.parent_path(), error), end;
       !error && entry != end; entry.increment(error)) {
    if (isTemporaryOf(keyFile, entry->path().filename().string())) {
      ::unlink(entry->path().c_str());
    }
  }
}

// Creates the key without ever replacing one: a complete temporary file is linked to the final
// name, so concurrent first seals agree on whichever key was linked first and no reader sees a
// partial key.
void createKey(const std::filesystem::path& keyFile, const KeyStoreFiles& files) {
  const std::filesystem::path folder = keyFile.parent_path();
  createFoldersDurably(files, folder);
  const std::filesystem::path temporary = temporaryOf(keyFile);
  {
    struct Unlink {
      const std::filesystem::path& path;
      bool created = false;
      ~Unlink() {
        if (created) ::unlink(path.c_str());
      }
    } removeTemporary{temporary};
    SecretBytes fresh(kKeySize);
    randomBytes(fresh.span());
    files.createDurably(temporary, fresh.view(), removeTemporary.created);
    // EEXIST: another first seal linked its key before us. ENOENT: that seal has since removed
    // our temporary as a leftover. Either way the key read afterwards is the one linked first.
    if (::link(temporary.c_str(), keyFile.c_str()) != 0 && errno != EEXIST && errno != ENOENT) {
      systemFailure("link", keyFile);
    }
  }
  files.syncFolder(folder);
}

SecretBytes loadOrCreateKey(const std::filesystem::path& keyFile, const KeyStoreFiles& files) {
  std::optional<SecretBytes> key = readKey(keyFile, files);
  if (!key) {
    createKey(keyFile, files);
    key = readKey(keyFile, files);
    if (!key) unavailable();
  }
  removeLeftovers(keyFile);
  return std::move(*key);
}

// Unsealing never creates a key: a blob without its key is simply unavailable.
SecretBytes loadKey(const std::filesystem::path& keyFile, const KeyStoreFiles& files) {
  std::optional<SecretBytes> key = readKey(keyFile, files);
  if (!key) unavailable();
  removeLeftovers(keyFile);
  return std::move(*key);
}

SecretBytes seal(ByteView plain, const std::filesystem::path& keyFile, const KeyStoreFiles& files) {
  if (plain.size() > kProtectedOutputMax - kBlobOverhead) unavailable();
  const SecretBytes key = loadOrCreateKey(keyFile, files);
  std::array<std::uint8_t, kNonceSize> nonce{};
  randomBytes(nonce);
  const Bytes sealed = aesGcmSeal(key.view(), nonce, associatedData(), plain);
  SecretBytes blob(1 + kNonceSize + sealed.size());
  blob.data()[0] = kBlobVersion;
  std::memcpy(blob.data() + 1, nonce.data(), kNonceSize);
  std::memcpy(blob.data() + 1 + kNonceSize, sealed.data(), sealed.size());
  return blob;
}

SecretBytes unseal(ByteView blob, const std::filesystem::path& keyFile,
                   const KeyStoreFiles& files) {
  if (blob.size() < kBlobOverhead || blob[0] != kBlobVersion) unavailable();
  const SecretBytes key = loadKey(keyFile, files);
  std::optional<SecretBytes> plain = aesGcmOpen(key.view(), blob.subspan(1, kNonceSize),
                                                associatedData(), blob.subspan(1 + kNonceSize));
  if (!plain || plain->size() > kProtectedOutputMax) unavailable();
  return std::move(*plain);
}

class KeyFileProtection final : public DataProtection {
 public:
  KeyFileProtection(std::optional<std::filesystem::path> keyFile,
                    std::shared_ptr<const KeyStoreFiles> files)
      : keyFile_(std::move(keyFile)), files_(std::move(files)) {}

  SecretBytes protect(ByteView data, ProtectDirection direction) const override {
    if (!keyFile_) unavailable();
    try {
      return direction == ProtectDirection::seal ? seal(data, *keyFile_, *files_)
                                                 : unseal(data, *keyFile_, *files_);
    } catch (const StateFailure&) {
      throw;
    } catch (const std::exception&) {
      // A key file that cannot be read or created is the protection failing, not the store.
      unavailable();
    }
  }

 private:
  std::optional<std::filesystem::path> keyFile_;
  std::shared_ptr<const KeyStoreFiles> files_;
};

std::optional<std::filesystem::path> usableFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path folder(value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace

std::shared_ptr<const DataProtection> keyFileDataProtection(
    std::filesystem::path keyFile, std::shared_ptr<const KeyStoreFiles> files) {
  return std::make_shared<KeyFileProtection>(std::move(keyFile), std::move(files));
}

std::shared_ptr<const DataProtection> keyFileDataProtection(std::filesystem::path keyFile) {
  return keyFileDataProtection(std::move(keyFile), systemKeyStoreFiles());
}

std::shared_ptr<const DataProtection> userDataProtection() {
  std::optional<std::filesystem::path> config = usableFolder("XDG_CONFIG_HOME");
  if (!config) {
    if (auto home = usableFolder("HOME")) config = *home / ".config";
  }
  if (!config) return std::make_shared<KeyFileProtection>(std::nullopt, systemKeyStoreFiles());
  return keyFileDataProtection(*config / "ZelMarket" / "data-protection.key");
}

}  // namespace zel
