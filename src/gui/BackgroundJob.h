#pragma once

#include "util/Job.h"
#include "util/Result.h"
#include "util/Trace.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace torvela {

struct JobChannel;

// Long work off the GUI thread. The work runs on a worker thread with a JobControl; what it
// reports (steps, counts, bytes, trace lines) arrives as this object's signals on the GUI thread,
// in order, and its result is handed to `done` on the GUI thread. The work must not touch widgets.
//
// Whatever the work throws ends the job as an error, never silently: work that returns nothing
// hands `done` a Result<void>; a result type that holds an Error (Result<T>) is made from it; any
// other result type needs `failed`, which makes that type's failure from the Error (the call
// without it does not compile).
//
// The job belongs to `parent`: when the parent goes (its window closed), the job is asked to stop
// and `done` no longer runs; the GUI never waits for the worker. Nothing nests an event loop: the
// caller returns at once and continues in `done`.
class BackgroundJob : public QObject {
    Q_OBJECT
public:
    template <class Work, class Done> static BackgroundJob* start(QObject* parent, Work work, Done done);
    template <class Work, class Done, class Failed>
    static BackgroundJob* start(QObject* parent, Work work, Done done, Failed failed);

    ~BackgroundJob() override;

    // Asks the work to stop at its next safe point (it then ends with the stopped error).
    void requestStop();
    bool stopRequested() const;
    bool isRunning() const { return m_running; }

    // Asks every worker of the program to stop and waits until all have ended: for the end of the
    // program, so that no worker outlives what it uses.
    static void stopAndWaitForAll();

signals:
    void stepChanged(const QString& text);
    void countChanged(qint64 done, qint64 total);
    void bytesChanged(qint64 done, qint64 total);
    void totalBytesChanged(qint64 done, qint64 total);
    void traceLine(const QString& line);
    // After `done` has run.
    void finished();

private:
    friend struct JobChannel;
    // The worker runs `work`, which returns the continuation to run on the GUI thread.
    using ErasedWork = std::function<std::function<void()>(const JobControl&)>;

    explicit BackgroundJob(QObject* parent);
    void launch(ErasedWork work);
    void complete(const std::function<void()>& continuation);

    std::shared_ptr<JobChannel> m_channel;
    bool m_running = false;
};

// The error of what a job's work threw (the exception is current), with its console line.
Error thrownJobError();

template <class Work, class Done, class Failed>
BackgroundJob* BackgroundJob::start(QObject* parent, Work work, Done done, Failed failed) {
    using R = std::invoke_result_t<Work&, const JobControl&>;
    auto* job = new BackgroundJob(parent);
    job->launch([work = std::move(work), done = std::move(done),
                 failed = std::move(failed)](const JobControl& control) mutable -> std::function<void()> {
        if constexpr (std::is_void_v<R>) {
            Result<void> outcome;
            try {
                work(control);
            } catch (...) {
                outcome = thrownJobError();
            }
            return [done, outcome]() mutable { done(std::move(outcome)); };
        } else {
            auto result = std::make_shared<std::optional<R>>();
            try {
                result->emplace(work(control));
            } catch (...) {
                result->emplace(failed(thrownJobError()));
            }
            return [done, result]() mutable { done(std::move(**result)); };
        }
    });
    return job;
}

template <class Work, class Done> BackgroundJob* BackgroundJob::start(QObject* parent, Work work, Done done) {
    using R = std::invoke_result_t<Work&, const JobControl&>;
    static_assert(std::is_void_v<R> || std::is_constructible_v<R, Error>,
                  "the job's result cannot hold an error: pass `failed`, which makes one from an Error");
    return start(parent, std::move(work), std::move(done), [](Error error) {
        if constexpr (!std::is_void_v<R>)
            return R(std::move(error));
    });
}

} // namespace torvela
