#pragma once
// Runs a Task in a scope and keeps its result, so a test can advance the loop and then look:
//   auto result = testing::startTask(scope, socket.openAndHandshake());
//   loop.runUntilIdle();
//   ASSERT_TRUE(result->has_value());

#include "runtime/Task.h"

#include <memory>
#include <optional>

namespace dialgrove::testing {

namespace detail {
template <class T>
runtime::Task<void> keep(runtime::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}
inline runtime::Task<void> keepVoid(runtime::Task<void> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}
} // namespace detail

// The result once the task has finished; empty before.
template <class T>
std::shared_ptr<std::optional<T>> startTask(runtime::TaskScope &scope, runtime::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  scope.spawn(detail::keep(std::move(task), out));
  return out;
}

// True once the task has finished.
inline std::shared_ptr<bool> startVoidTask(runtime::TaskScope &scope, runtime::Task<void> task) {
  auto done = std::make_shared<bool>(false);
  scope.spawn(detail::keepVoid(std::move(task), done));
  return done;
}

} // namespace dialgrove::testing
