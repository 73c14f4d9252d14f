#include "zel_escrow_desktop/desktop_public_files.h"

#include <QCoroFuture>
#include <QFile>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <utility>

#include "zel_escrow_desktop/public_transfer.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

constexpr qint64 kChunk = 16 * 1024;

// Sets the flag for the lifetime of one call; the destructor runs on every way out of the
// coroutine, before its caller resumes.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& flag_;
};

// What a worker hands back: plain values only, and no exception crosses threads.
struct FileOutcome {
  QByteArray bytes;
  bool failed = false;
};

FileOutcome readRequestFile(const QString& path) {
  FileOutcome outcome;
  QFile file;
  // Only a regular file: a FIFO or device would hold this worker, and the busy flag, for good.
  // Unbuffered: Qt's read-ahead would otherwise pull bytes past the cap from the disk.
  if (!openRegularFile(file, path)) {
    outcome.failed = true;
    return outcome;
  }
  try {
    outcome.bytes = readCapped(file, DesktopPublicFiles::kReadCap);
  } catch (const PlatformFailure&) {
    outcome.failed = true;
  }
  return outcome;
}

// Replaces the file as a whole, so a failed write never leaves half an approval behind.
FileOutcome writeApprovalFile(const QString& path, const QByteArray& bytes) {
  FileOutcome outcome;
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  outcome.failed =
      !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit();
  return outcome;
}

// Results are always built as PublicFileResult: QCoro's promise would store a bare std::monostate
// in its own "no result yet" slot.
PublicFileResult noValue() {
  return PublicFileResult{std::monostate{}};
}
PublicFileResult flag(bool value) {
  return PublicFileResult{value};
}

std::string contentOf(const PublicFileArguments& arguments) {
  if (!arguments) throw TypeFailure("Public file arguments missing");
  const auto content = arguments->find("content");
  if (content == arguments->end()) throw TypeFailure("Public file content missing");
  return content->second;
}

}  // namespace

DesktopPublicFiles::DesktopPublicFiles(BuildSettings settings, PublicFilePlatform& platform)
    : settings_(std::move(settings)), platform_(platform) {}

PublicFileFilter DesktopPublicFiles::filter() {
  return PublicFileFilter{"ZEL public JSON", {"json"}};
}

std::string DesktopPublicFiles::suggestedName() const {
  return "zel-" + settings_.role + "-public-approval.json";
}

// In these coroutines every awaited task and its arguments are named locals: GCC 12 destroys some
// temporaries of a co_await full-expression twice.
QCoro::Task<PublicFileResult> DesktopPublicFiles::invokeMethod(std::string method,
                                                               PublicFileArguments arguments) {
  if (method == "takeIncoming") co_return noValue();
  if (busy_) throw StateFailure("Finish the file dialog first");
  const BusyScope scope(busy_);
  if (method == "open") {
    QCoro::Task<PublicFileResult> operation = open();
    co_return co_await operation;
  }
  if (method == "save") {
    QCoro::Task<PublicFileResult> operation = save(std::move(arguments));
    co_return co_await operation;
  }
  if (method == "returnApproval") {
    QCoro::Task<PublicFileResult> operation = returnApproval(std::move(arguments));
    co_return co_await operation;
  }
  throw NotImplementedFailure("Unsupported public file operation");
}

QCoro::Task<PublicFileResult> DesktopPublicFiles::open() {
  QCoro::Task<std::optional<QString>> dialog = platform_.openFileDialog(filter());
  const std::optional<QString> path = co_await dialog;
  if (!path) co_return noValue();
  QFuture<FileOutcome> reading = QtConcurrent::run(readRequestFile, *path);
  const FileOutcome read = co_await reading;
  if (read.failed) throw PlatformFailure("Could not read the public file");
  if (read.bytes.size() > kRequestLimit) throw FormatFailure("Request too large");
  if (!isStrictUtf8(read.bytes)) throw FormatFailure("Public file is not UTF-8");
  co_return PublicFileResult{DesktopPublicTransfer::request(read.bytes.toStdString(), settings_)};
}

QCoro::Task<PublicFileResult> DesktopPublicFiles::save(PublicFileArguments arguments) {
  const std::string content = DesktopPublicTransfer::approval(contentOf(arguments));
  QCoro::Task<std::optional<QString>> dialog =
      platform_.saveFileDialog(filter(), QString::fromStdString(suggestedName()));
  const std::optional<QString> path = co_await dialog;
  if (!path) co_return flag(false);
  // The text's own UTF-8 bytes, without a byte order mark.
  QFuture<FileOutcome> writing =
      QtConcurrent::run(writeApprovalFile, *path, QByteArray::fromStdString(content));
  const FileOutcome written = co_await writing;
  if (written.failed) throw PlatformFailure("Could not write the public file");
  co_return flag(true);
}

QCoro::Task<PublicFileResult> DesktopPublicFiles::returnApproval(PublicFileArguments arguments) {
  const QUrl link = DesktopPublicTransfer::returnUri(contentOf(arguments), settings_);
  QCoro::Task<bool> launch = platform_.openUrl(link);
  const bool opened = co_await launch;
  if (!opened) throw StateFailure("Browser unavailable");
  co_return flag(true);
}

QByteArray readCapped(QIODevice& device, qint64 cap) {
  QByteArray gathered;
  std::array<char, kChunk> chunk;
  while (gathered.size() < cap) {
    const qint64 count = device.read(chunk.data(), std::min(kChunk, cap - gathered.size()));
    if (count < 0) throw PlatformFailure("Could not read the public file");
    if (count == 0) break;
    gathered.append(chunk.data(), count);
  }
  return gathered;
}

bool isStrictUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int continuation = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (end - p < continuation) return false;
    if (*p < low || *p > high) return false;
    for (int i = 1; i < continuation; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += continuation;
  }
  return true;
}

}  // namespace zel
