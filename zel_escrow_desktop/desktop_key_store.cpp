#include "zel_escrow_desktop/desktop_key_store.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <regex>
#include <utility>

#include "zel_market_escrow_lab/failures.h"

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

fs::path pendingOf(const fs::path& file) {
  fs::path pending = file;
  pending += ".pending";
  return pending;
}

// ---- The store's rules, on plain values so they can run on any thread.

struct Place {
  fs::path directory;
  std::shared_ptr<const DataProtection> protection;
  std::shared_ptr<const KeyStoreFiles> files;

  bool present(const fs::path& path) const {
    return files->pathType(path) != store_files::PathType::missing;
  }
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

// The unsealed record goes out in the buffer it was unsealed into.
std::optional<SecretText> readFile(const Place& place, const fs::path& file) {
  const store_files::PathType type = place.files->pathType(file);
  if (type == store_files::PathType::missing) return std::nullopt;
  if (type != store_files::PathType::regular) stateFailure("Regular identity file required");
  // One byte over the cap is enough to notice a file that grew after its size was taken.
  const std::optional<store_files::RegularRead> read =
      place.files->readRegular(file, kSealedFileMaxBytes + 1);
  // Something other than a regular file was put at the path after its type was taken.
  if (!read) stateFailure("Regular identity file required");
  if (read->size > kSealedFileMaxBytes) stateFailure("Identity file too large");
  const ByteView sealed = read->bytes.view();
  if (sealed.empty() || sealed.size() > kSealedFileMaxBytes) stateFailure("Invalid identity file");
  SecretBytes plain = protectLimited(place, sealed, ProtectDirection::unseal);
  if (!isStrictUtf8(plain.view())) stateFailure("Invalid identity file");
  return SecretText(std::move(plain));
}

std::optional<SecretText> readRecord(const Place& place, std::string_view storageNamespace) {
  const fs::path file = recordFile(place.directory, storageNamespace);
  if (place.present(pendingOf(file))) stateFailure(kInterrupted);
  return readFile(place, file);
}

// Writes the sealed bytes to a new pending file. A write that fails before the file is complete (a
// full disk, an I/O error) removes the file again: it holds nothing that is not still in memory,
// and left behind it would block the namespace for good. Once complete, the file stays whatever
// happens next. A file that was there before the call is never ours to remove.
void savePending(const KeyStoreFiles& files, const fs::path& pending, ByteView sealed) {
  struct RemoveUnlessComplete {
    const KeyStoreFiles& files;
    const fs::path& file;
    bool created = false;
    bool complete = false;
    ~RemoveUnlessComplete() {
      if (!created || complete) return;
      // The write's own failure is the one reported; a file that cannot go stays as after a crash.
      try {
        files.remove(file);
        files.syncFolder(file.parent_path());
      } catch (...) {
      }
    }
  } removal{files, pending};
  files.createDurably(pending, sealed, removal.created);
  removal.complete = true;
}

void writeRecord(const Place& place, std::string_view storageNamespace, std::string_view text) {
  const fs::path file = recordFile(place.directory, storageNamespace);
  const ByteView bytes = asBytes(text);
  if (bytes.empty() || bytes.size() > kRecordMaxBytes || !isStrictUtf8(bytes)) {
    throw ArgumentFailure("Invalid identity record");
  }
  createFoldersDurably(*place.files, place.directory);
  // Held from the existence check to the rename, so two processes never save at once.
  const store_files::WriteLock lock(place.directory / "write.lock");
  if (const std::optional<SecretText> existing = readFile(place, file)) {
    if (*existing == text) return;
    stateFailure("Existing identity record cannot be replaced");
  }
  const SecretBytes sealed = protectLimited(place, bytes, ProtectDirection::seal);
  const fs::path pending = pendingOf(file);
  if (place.present(pending)) stateFailure(kInterrupted);
  savePending(*place.files, pending, sealed.view());
  place.files->syncFolder(place.directory);
  // The pending file stays for manual recovery; the record path is never touched.
  if (readFile(place, pending) != text) stateFailure("Protected write verification failed");
  place.files->renameNoReplace(pending, file);
  place.files->syncFolder(place.directory);
}

fs::path localAppData() {
  if (auto folder = store_files::localAppDataParent()) return *folder;
  stateFailure("Local app data unavailable");
}

std::unique_ptr<QThreadPool> makeWorkers() {
  auto pool = std::make_unique<QThreadPool>();
  pool->setMaxThreadCount(4);
  return pool;
}

// A worker's read result.
struct ReadOutcome {
  std::exception_ptr failure;
  std::optional<SecretText> text;
};

}  // namespace

DesktopKeyStore::DesktopKeyStore(std::string_view dataFolder)
    : DesktopKeyStore(localAppData() / fs::path(dataFolder), userDataProtection()) {}

DesktopKeyStore::DesktopKeyStore(fs::path directory,
                                 std::shared_ptr<const DataProtection> protection,
                                 std::shared_ptr<const KeyStoreFiles> files)
    : directory_(std::move(directory)),
      protection_(std::move(protection)),
      files_(std::move(files)),
      workers_(makeWorkers()) {}

// Waits for running workers: they hold only values, but the pool itself must outlive them.
DesktopKeyStore::~DesktopKeyStore() = default;

fs::path DesktopKeyStore::_file(std::string_view storageNamespace) const {
  return recordFile(directory_, storageNamespace);
}

std::optional<SecretText> DesktopKeyStore::_read(const fs::path& file) const {
  return readFile(Place{directory_, protection_, files_}, file);
}

SecretBytes DesktopKeyStore::_protect(ByteView data, ProtectDirection direction) const {
  return protectLimited(Place{directory_, protection_, files_}, data, direction);
}

std::optional<SecretText> DesktopKeyStore::readBlocking(std::string_view storageNamespace) const {
  return readRecord(Place{directory_, protection_, files_}, storageNamespace);
}

void DesktopKeyStore::writeBlocking(std::string_view storageNamespace,
                                    std::string_view text) const {
  writeRecord(Place{directory_, protection_, files_}, storageNamespace, text);
}

QCoro::Task<std::optional<SecretText>> DesktopKeyStore::read(std::string storageNamespace) {
  auto work = [place = Place{directory_, protection_, files_},
               name = std::move(storageNamespace)]() {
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
  // Moved out, not copied: the outcome may outlive this frame inside the finished future.
  co_return std::move(outcome->text);
}

QCoro::Task<void> DesktopKeyStore::write(std::string storageNamespace, std::string text) {
  // The worker gets its own copy, which it zeroes; ours is zeroed at once.
  SecretBytes bytes(asBytes(text));
  wipeString(text);
  auto work = [place = Place{directory_, protection_, files_}, name = std::move(storageNamespace),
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
