#pragma once
// Runs a coroutine task to its end from code that cannot co_await: a test body, a fixture, a
// benchmark. A nested event loop runs meanwhile, so timers, queued completions and workers'
// results arrive as they do in the program. The task's value is returned and its failure is
// raised here.
//
//   EXPECT_EQ(runTask(store.read(name)), "record");
//   EXPECT_THROW(runTask(session.unlock("wrong")), IdentityFailure);
//
// QCoro::waitFor of this QCoro version never returns when the task throws, so the task is
// awaited inside a coroutine of our own that catches everything.
#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace zel {
namespace detail {

template <class T>
using TaskResult = std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>;

// Parameters are pointers into runTask's frame, which outlives this coroutine.
template <class T>
QCoro::Task<void> driveToEnd(QCoro::Task<T>* task, TaskResult<T>* result,
                             std::exception_ptr* failure, bool* finished, QEventLoop* loop) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await *task;
      result->emplace(true);
    } else {
      result->emplace(co_await *task);
    }
  } catch (...) {
    *failure = std::current_exception();
  }
  *finished = true;
  loop->quit();
}

}  // namespace detail

template <class T>
T runTask(QCoro::Task<T> task) {
  QEventLoop loop;
  bool finished = false;
  std::exception_ptr failure;
  detail::TaskResult<T> result;
  QCoro::Task<void> driver = detail::driveToEnd(&task, &result, &failure, &finished, &loop);
  // A task that completed without suspending has already quit a loop that never ran.
  if (!finished) loop.exec();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace zel
