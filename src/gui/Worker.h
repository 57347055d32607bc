#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QWidget;

namespace torvela {

// Runs `job` on a worker thread and waits for it in a local event loop, so the windows keep
// painting. A busy indicator appears when the job takes longer than a moment; meanwhile user input
// and window closes are swallowed, so the caller continues in order and exactly once. Exceptions
// thrown by the job are rethrown here. The job must not touch widgets or other GUI state.
void runOnWorker(QWidget* owner, const QString& label, const std::function<void()>& job);

template <class F> auto runBusy(QWidget* owner, const QString& label, F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        runOnWorker(owner, label, [&] { work(); });
    } else {
        std::optional<R> result;
        runOnWorker(owner, label, [&] { result.emplace(work()); });
        return std::move(*result);
    }
}

// True while a worker job is being waited for.
bool workerBusy();

} // namespace torvela
