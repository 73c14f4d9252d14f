// Per-user data protection where the operating system offers none: AES-256-GCM under a 32-byte
// master key kept in the user's configuration folder, outside the data folder, so a copied data
// folder alone never opens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "zel_escrow_desktop/data_protection.h"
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
// is damaged and makes protection unavailable rather than being replaced.
std::optional<SecretBytes> readKey(const std::filesystem::path& keyFile) {
  Descriptor fd(::open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    unavailable();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != static_cast<off_t>(kKeySize)) {
    unavailable();
  }
  SecretBytes key(kKeySize);
  std::size_t done = 0;
  while (done < kKeySize) {
    ssize_t got = ::read(fd.get(), key.data() + done, kKeySize - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) unavailable();
    done += static_cast<std::size_t>(got);
  }
  return key;
}

void writeAll(int fd, ByteView data, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) systemFailure("write", path);
    done += static_cast<std::size_t>(put);
  }
}

void syncFolder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) systemFailure("fsync", folder);
}

// Creates the key without ever replacing one: a complete temporary file is linked to the final
// name, so concurrent first seals agree on whichever key was linked first and no reader sees a
// partial key.
SecretBytes loadOrCreateKey(const std::filesystem::path& keyFile) {
  if (auto key = readKey(keyFile)) return std::move(*key);
  const std::filesystem::path folder = keyFile.parent_path();
  std::filesystem::create_directories(folder);
  std::array<std::uint8_t, 8> tag{};
  randomBytes(tag);
  std::filesystem::path temporary = keyFile;
  temporary += "." + hexEncode(tag) + ".tmp";
  {
    Descriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) systemFailure("open", temporary);
    struct Unlink {
      const std::filesystem::path& path;
      ~Unlink() { ::unlink(path.c_str()); }
    } removeTemporary{temporary};
    SecretBytes fresh(kKeySize);
    randomBytes(fresh.span());
    writeAll(fd.get(), fresh.view(), temporary);
    if (::fsync(fd.get()) != 0) systemFailure("fsync", temporary);
    fd.close(temporary);
    if (::link(temporary.c_str(), keyFile.c_str()) != 0 && errno != EEXIST) {
      systemFailure("link", keyFile);
    }
  }
  syncFolder(folder);
  if (auto key = readKey(keyFile)) return std::move(*key);
  unavailable();
}

SecretBytes seal(ByteView plain, const std::filesystem::path& keyFile) {
  if (plain.size() > kProtectedOutputMax - kBlobOverhead) unavailable();
  const SecretBytes key = loadOrCreateKey(keyFile);
  std::array<std::uint8_t, kNonceSize> nonce{};
  randomBytes(nonce);
  const Bytes sealed = aesGcmSeal(key.view(), nonce, associatedData(), plain);
  SecretBytes blob(1 + kNonceSize + sealed.size());
  blob.data()[0] = kBlobVersion;
  std::memcpy(blob.data() + 1, nonce.data(), kNonceSize);
  std::memcpy(blob.data() + 1 + kNonceSize, sealed.data(), sealed.size());
  return blob;
}

SecretBytes unseal(ByteView blob, const std::filesystem::path& keyFile) {
  if (blob.size() < kBlobOverhead || blob[0] != kBlobVersion) unavailable();
  // Unsealing never creates a key: a blob without its key is simply unavailable.
  std::optional<SecretBytes> key = readKey(keyFile);
  if (!key) unavailable();
  std::optional<SecretBytes> plain = aesGcmOpen(key->view(), blob.subspan(1, kNonceSize),
                                                associatedData(), blob.subspan(1 + kNonceSize));
  if (!plain || plain->size() > kProtectedOutputMax) unavailable();
  return std::move(*plain);
}

class KeyFileProtection final : public DataProtection {
 public:
  explicit KeyFileProtection(std::optional<std::filesystem::path> keyFile)
      : keyFile_(std::move(keyFile)) {}

  SecretBytes protect(ByteView data, ProtectDirection direction) const override {
    if (!keyFile_) unavailable();
    try {
      return direction == ProtectDirection::seal ? seal(data, *keyFile_) : unseal(data, *keyFile_);
    } catch (const StateFailure&) {
      throw;
    } catch (const std::exception&) {
      // A key file that cannot be read or created is the protection failing, not the store.
      unavailable();
    }
  }

 private:
  std::optional<std::filesystem::path> keyFile_;
};

std::optional<std::filesystem::path> usableFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path folder(value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace

std::shared_ptr<const DataProtection> keyFileDataProtection(std::filesystem::path keyFile) {
  return std::make_shared<KeyFileProtection>(std::move(keyFile));
}

std::shared_ptr<const DataProtection> userDataProtection() {
  std::optional<std::filesystem::path> config = usableFolder("XDG_CONFIG_HOME");
  if (!config) {
    if (auto home = usableFolder("HOME")) config = *home / ".config";
  }
  if (!config) return std::make_shared<KeyFileProtection>(std::nullopt);
  return keyFileDataProtection(*config / "ZelMarket" / "data-protection.key");
}

}  // namespace zel
