#pragma once
// The platform services behind the public files channel: an open-file dialog, a save-file
// dialog and opening a link in the default browser. Each completes later on the user-interface
// thread, so a dialog never blocks the event loop. Tests substitute a fake.
#include <QCoroTask>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel {

// A dialog, file or browser service of the platform failed (not a cancellation).
class PlatformFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One filter group of a file dialog: a label and the extensions it accepts (without the dot).
struct PublicFileFilter {
  std::string label;
  std::vector<std::string> extensions;
};

class PublicFilePlatform {
 public:
  virtual ~PublicFilePlatform() = default;

  // The chosen file's path, or nothing when the user cancelled. Each dialog starts in `folder`,
  // or where the platform chooses when it is empty.
  virtual QCoro::Task<std::optional<QString>> openFileDialog(PublicFileFilter filter,
                                                             QString folder) = 0;
  // The chosen destination path, or nothing when the user cancelled.
  virtual QCoro::Task<std::optional<QString>> saveFileDialog(PublicFileFilter filter,
                                                             QString suggestedName,
                                                             QString folder) = 0;
  // Whether the platform reports that the link was opened.
  virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
};

// Qt's file dialogs, shown window-modal over `parent` (when given) with QDialog::open so the
// event loop keeps running, and QDesktopServices for the browser.
class QtPublicFilePlatform final : public PublicFilePlatform {
 public:
  explicit QtPublicFilePlatform(QWidget* parent = nullptr) : parent_(parent) {}

  QCoro::Task<std::optional<QString>> openFileDialog(PublicFileFilter filter,
                                                     QString folder) override;
  QCoro::Task<std::optional<QString>> saveFileDialog(PublicFileFilter filter, QString suggestedName,
                                                     QString folder) override;
  QCoro::Task<bool> openUrl(QUrl url) override;

 private:
  QPointer<QWidget> parent_;
};

// "Label (*.ext1 *.ext2)", the form QFileDialog takes.
QString qtNameFilter(const PublicFileFilter& filter);

// Opens the path for unbuffered reading only when it is a regular file, its type taken without
// following a link. Where the system has FIFOs, the file is opened without blocking and its type
// checked again on the open file, so a FIFO, device or socket put there meanwhile never holds up
// the reader. False when the path is anything else or cannot be opened.
bool openRegularFile(QFile& file, const QString& path);
#ifndef Q_OS_WIN
// Its second half, for a path whose type was already taken: the open without following a link
// or waiting, and the type check of the open file. Windows has no such half: no FIFO can be put
// at a file's path there.
bool openIfRegular(QFile& file, const QString& path);
#endif

}  // namespace zel
