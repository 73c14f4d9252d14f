#pragma once
// The signer's only way to the user's files and the browser: a channel of named operations that
// complete later on the user-interface thread. Every document crossing it is checked by
// DesktopPublicTransfer on the way: a request file after reading, an approval before writing,
// a return envelope before the browser is asked.
//
//   method             arguments            completes with
//   "takeIncoming"     -                    no value (nothing ever waits here), even while busy
//   "open"             -                    the request file's text, or no value when cancelled
//   "save"             {"content": text}    true when written, false when cancelled
//   "returnApproval"   {"content": text}    true once the browser accepted the return link
//   anything else      -                    NotImplementedFailure
//
// While one "open", "save" or "returnApproval" runs, every other call except "takeIncoming"
// fails with StateFailure "Finish the file dialog first".
//
// Both dialogs start in the folder of the last request file chosen, so the steps of one order
// need its folder found once. The folder is kept in this object only: nothing is written for it.
#include <QByteArray>
#include <QCoroTask>
#include <QIODevice>
#include <QString>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "zel_escrow_desktop/public_file_platform.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

// A method name the channel does not answer.
class NotImplementedFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Arguments of a call: absent, or a map from text to text.
using PublicFileArguments = std::optional<std::map<std::string, std::string>>;
// No value (std::monostate), a text (the request file, UTF-8) or a flag.
using PublicFileResult = std::variant<std::monostate, std::string, bool>;

class DesktopPublicFiles {
 public:
  // The request file limit, and how far a read may go to notice a file over it.
  static constexpr qint64 kRequestLimit = 100000;
  static constexpr qint64 kReadCap = kRequestLimit + 1;

  // The settings give the role (the suggested file name) and what the documents are checked
  // against. The platform must outlive the channel.
  DesktopPublicFiles(BuildSettings settings, PublicFilePlatform& platform);
  DesktopPublicFiles(const DesktopPublicFiles&) = delete;
  DesktopPublicFiles& operator=(const DesktopPublicFiles&) = delete;

  // Returns at once; the task completes with the result or throws the failure. Must be called
  // on the user-interface thread, and the channel must outlive the returned task.
  QCoro::Task<PublicFileResult> invokeMethod(std::string method,
                                             PublicFileArguments arguments = std::nullopt);

  bool busy() const { return busy_; }
  // The folder of the last request file chosen; empty until one was.
  const QString& lastFolder() const { return lastFolder_; }

  // The filter group of both dialogs and the suggested name of an approval file.
  static PublicFileFilter filter();
  std::string suggestedName() const;

 private:
  QCoro::Task<PublicFileResult> open();
  QCoro::Task<PublicFileResult> save(PublicFileArguments arguments);
  QCoro::Task<PublicFileResult> returnApproval(PublicFileArguments arguments);

  const BuildSettings settings_;
  PublicFilePlatform& platform_;
  bool busy_ = false;
  QString lastFolder_;
};

// Reads an open device from its current position in chunks, never asking for more than `cap`
// bytes in total, and stops as soon as `cap` bytes are gathered. Open files Unbuffered so the
// cap also holds for what is read from the operating system. Throws PlatformFailure on a read
// error.
QByteArray readCapped(QIODevice& device, qint64 cap);

}  // namespace zel
