/*
 * Runs Qt's file dialogs as coroutines and opens a chosen path for reading only if it is a regular
 * file. Both dialog methods prepare a dialog with makeDialog and pass it to chosenPath, which
 * waits in accepted for the outcome, reads the selection and then disposes of the dialog. Opening
 * is separate: the path's type is checked first and, outside Windows, the open descriptor's type
 * again.
 */
#include "zel_escrow_desktop/public_file_platform.h"

#include <QCoroFuture>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <system_error>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "zel_escrow_desktop/qt_text.h"

namespace zel {
namespace {

// Completes when the dialog finishes (true when accepted). A dialog destroyed with its window
// before it finished counts as cancelled, so the waiting call never hangs.
QCoro::Task<bool> accepted(QFileDialog* dialog) {
  // QPromise cannot be copied, yet both handlers below need it, so they share one.
  auto promise = std::make_shared<QPromise<bool>>();
  QFuture<bool> future = promise->future();
  promise->start();
  auto settle = [promise](bool result) {
    // The first outcome wins: after an accepted dialog has settled true, its later deletion fires
    // destroyed and must not add a second result.
    if (promise->future().isFinished()) return;
    promise->addResult(result);
    promise->finish();
  };
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [settle](int code) { settle(code == QDialog::Accepted); });
  // Sent from QObject's destructor, when the dialog part is already gone, so the handler touches
  // the promise alone.
  QObject::connect(dialog, &QObject::destroyed, [settle] { settle(false); });
  // Opened after both connections are in place, so no outcome can be missed.
  dialog->open();
  const bool result = co_await future;
  co_return result;
}

// Shows the prepared dialog and gives its single chosen path, if any.
QCoro::Task<std::optional<QString>> chosenPath(QFileDialog* raw) {
  // Turns null if the parent window deletes the dialog during the wait; a raw pointer would then
  // dangle below.
  QPointer<QFileDialog> dialog(raw);
  QCoro::Task<bool> finished = accepted(raw);
  const bool ok = co_await finished;
  std::optional<QString> path;
  if (dialog) {
    const QStringList files = dialog->selectedFiles();
    if (ok && !files.isEmpty() && !files.front().isEmpty()) path = files.front();
    // The selection has been copied by now; deletion waits for the event loop.
    dialog->deleteLater();
  }
  co_return path;
}

// With a null parent nothing else owns the dialog, so it must go through chosenPath to be freed.
QFileDialog* makeDialog(QWidget* parent, const PublicFileFilter& filter, const QString& folder) {
  auto* dialog = new QFileDialog(parent);
  dialog->setNameFilter(qtNameFilter(filter));
  if (!folder.isEmpty()) dialog->setDirectory(folder);
  return dialog;
}

}  // namespace

// Label "Approval" with extensions json and txt gives "Approval (*.json *.txt)".
QString qtNameFilter(const PublicFileFilter& filter) {
  QStringList patterns;
  for (const auto& extension : filter.extensions)
    patterns << QStringLiteral("*.") + qtText(extension);
  return qtText(filter.label) + QStringLiteral(" (") + patterns.join(' ') +
         QStringLiteral(")");
}

namespace {

// The type of the path itself, a link not followed.
bool isRegularFile(const std::filesystem::path& path) {
  // The error_code form does not throw; a path that cannot be examined counts as not regular.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  return !error && status.type() == std::filesystem::file_type::regular;
}

}  // namespace

#ifdef Q_OS_WIN
bool openRegularFile(QFile& file, const QString& path) {
  file.setFileName(path);
  return isRegularFile(path.toStdWString()) &&
         file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}
#else
bool openRegularFile(QFile& file, const QString& path) {
  return isRegularFile(QFile::encodeName(path).toStdString()) && openIfRegular(file, path);
}

bool openIfRegular(QFile& file, const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  // Without O_NONBLOCK a FIFO with no writer would block the open itself, before any check.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW makes the open itself fail when the last path component is a link.
  if (fd < 0) return false;
  struct stat info {};
  // On success AutoCloseHandle leaves closing the descriptor to the QFile; until then it belongs
  // to this function.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  return true;
}
#endif

QCoro::Task<std::optional<QString>> QtPublicFilePlatform::openFileDialog(PublicFileFilter filter,
                                                                         QString folder) {
  QFileDialog* dialog = makeDialog(parent_, filter, folder);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  QCoro::Task<std::optional<QString>> chosen = chosenPath(dialog);
  co_return co_await chosen;
}

QCoro::Task<std::optional<QString>> QtPublicFilePlatform::saveFileDialog(PublicFileFilter filter,
                                                                         QString suggestedName,
                                                                         QString folder) {
  QFileDialog* dialog = makeDialog(parent_, filter, folder);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // Lets the user name a file that does not exist yet.
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->selectFile(suggestedName);
  QCoro::Task<std::optional<QString>> chosen = chosenPath(dialog);
  co_return co_await chosen;
}

QCoro::Task<bool> QtPublicFilePlatform::openUrl(QUrl url) {
  co_return QDesktopServices::openUrl(url);
}

}  // namespace zel
