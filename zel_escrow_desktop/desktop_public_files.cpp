#include "zel_escrow_desktop/desktop_public_files.h"

#include <QCoroFuture>
#include <QFile>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <utility>

#include "zel_escrow_desktop/public_transfer.h"
#include "zel_escrow_desktop/qt_text.h"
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
  const std::string text = read.bytes.toStdString();
  if (!isStrictUtf8(asBytes(text))) throw FormatFailure("Public file is not UTF-8");
  co_return PublicFileResult{DesktopPublicTransfer::request(text, settings_)};
}

QCoro::Task<PublicFileResult> DesktopPublicFiles::save(PublicFileArguments arguments) {
  const std::string content = DesktopPublicTransfer::approval(contentOf(arguments));
  QCoro::Task<std::optional<QString>> dialog =
      platform_.saveFileDialog(filter(), qtText(suggestedName()));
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

}  // namespace zel
