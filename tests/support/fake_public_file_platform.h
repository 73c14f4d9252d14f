#pragma once
// A scripted stand-in for the file dialogs and the browser.
#include <QCoroTask>
#include <QPromise>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "zel_escrow_desktop/public_file_platform.h"

namespace zel::test {

class FakePublicFilePlatform final : public PublicFilePlatform {
 public:
  enum class Dialog { open, save };
  struct DialogCall {
    Dialog kind;
    PublicFileFilter filter;
    QString suggestedName;  // empty for the open dialog
    QString folder;         // where the dialog starts; empty for the platform's choice
  };

  // Answers of the dialogs, taken front first when a dialog closes; an empty queue cancels.
  std::deque<std::optional<QString>> openAnswers;
  std::deque<std::optional<QString>> saveAnswers;
  // What openUrl reports.
  bool browserOpens = true;
  // While set, each dialog shown stays open until release() is called.
  bool holdDialogs = false;

  // Every dialog shown and every link asked for, in order.
  std::vector<DialogCall> dialogs;
  std::vector<QUrl> openedUrls;

  // A held dialog is showing.
  bool dialogShowing() const { return held_ != nullptr; }
  // Closes the held dialog; its answer is taken from the queue now.
  void release();

  QCoro::Task<std::optional<QString>> openFileDialog(PublicFileFilter filter,
                                                     QString folder) override;
  QCoro::Task<std::optional<QString>> saveFileDialog(PublicFileFilter filter, QString suggestedName,
                                                     QString folder) override;
  QCoro::Task<bool> openUrl(QUrl url) override;

 private:
  QCoro::Task<std::optional<QString>> show(DialogCall call,
                                           std::deque<std::optional<QString>>& answers);
  std::shared_ptr<QPromise<void>> held_;
};

}  // namespace zel::test
