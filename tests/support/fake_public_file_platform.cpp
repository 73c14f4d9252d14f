/*
 * Both dialogs funnel into show(), which logs the call, optionally waits on a promise until
 * release(), and then takes the next scripted answer. Links are only logged and answered with
 * browserOpens; they are never held.
 */
#include "support/fake_public_file_platform.h"

#include <QCoroFuture>
#include <QFuture>

namespace zel::test {

void FakePublicFilePlatform::release() {
  if (!held_) return;
  // Emptying held_ before finishing means that code resumed by the finish sees no dialog showing
  // and can hold a new one.
  const auto promise = std::move(held_);
  promise->finish();
}

QCoro::Task<std::optional<QString>> FakePublicFilePlatform::show(
    DialogCall call, std::deque<std::optional<QString>>& answers) {
  dialogs.push_back(std::move(call));
  if (holdDialogs) {
    held_ = std::make_shared<QPromise<void>>();
    QFuture<void> closed = held_->future();
    held_->start();
    co_await closed;
  }
  // The queue is looked at only after the wait, so a test can add the answer while the dialog is
  // open. A queued nullopt cancels just as an empty queue does.
  if (answers.empty()) co_return std::nullopt;
  std::optional<QString> answer = answers.front();
  answers.pop_front();
  co_return answer;
}

QCoro::Task<std::optional<QString>> FakePublicFilePlatform::openFileDialog(PublicFileFilter filter,
                                                                           QString folder) {
  DialogCall call{Dialog::open, std::move(filter), {}, std::move(folder)};
  QCoro::Task<std::optional<QString>> shown = show(std::move(call), openAnswers);
  co_return co_await shown;
}

QCoro::Task<std::optional<QString>> FakePublicFilePlatform::saveFileDialog(PublicFileFilter filter,
                                                                           QString suggestedName,
                                                                           QString folder) {
  DialogCall call{Dialog::save, std::move(filter), std::move(suggestedName), std::move(folder)};
  QCoro::Task<std::optional<QString>> shown = show(std::move(call), saveAnswers);
  co_return co_await shown;
}

QCoro::Task<bool> FakePublicFilePlatform::openUrl(QUrl url) {
  openedUrls.push_back(std::move(url));
  co_return browserOpens;
}

}  // namespace zel::test
