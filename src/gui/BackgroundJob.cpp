#include "gui/BackgroundJob.h"

#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace torvela {
namespace {

// Every worker still running, so that the end of the program can stop them and wait.
struct Workers {
    std::mutex mutex;
    std::condition_variable idle;
    std::set<std::shared_ptr<JobChannel>> running;
};

Workers& workers() {
    static auto* instance = new Workers; // never destroyed: workers may end after static teardown began
    return *instance;
}

} // namespace

Error thrownJobError() {
    std::string what = "excepción desconocida";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    torvela::trace("Error inesperado en un trabajo en segundo plano: " + what);
    return makeError("exception", what);
}

// The worker's end of a job. Reports are posted to the job while it lives; the job's destructor
// cuts the link, after which they are dropped. Counts and bytes are coalesced: a fast transfer
// posts at most one pending update at a time, and the GUI shows the latest.
struct JobChannel final : JobObserver {
    std::mutex mutex;
    BackgroundJob* job = nullptr;
    std::stop_source stop;

    // The latest figure of a kind, and whether an update for it is already on its way.
    struct Latest {
        bool pending = false;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    Latest countLatest;
    Latest bytesLatest;
    Latest totalBytesLatest;

    template <class F> void post(F&& f) {
        // Under the lock, so that the job cannot be destroyed between the check and the post.
        std::lock_guard lock(mutex);
        if (job)
            QMetaObject::invokeMethod(job, std::forward<F>(f), Qt::QueuedConnection);
    }

    void step(std::string_view text) override {
        post([this, text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))] {
            emit job->stepChanged(text);
        });
    }
    void traceLine(std::string_view line) override {
        post([this, line = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))] {
            emit job->traceLine(line);
        });
    }
    void count(std::uint64_t done, std::uint64_t total) override {
        postLatest(countLatest, done, total, &BackgroundJob::countChanged);
    }
    void bytes(std::uint64_t done, std::uint64_t total) override {
        postLatest(bytesLatest, done, total, &BackgroundJob::bytesChanged);
    }
    void totalBytes(std::uint64_t done, std::uint64_t total) override {
        postLatest(totalBytesLatest, done, total, &BackgroundJob::totalBytesChanged);
    }

    void postLatest(Latest& latest, std::uint64_t done, std::uint64_t total,
                    void (BackgroundJob::*signal)(qint64, qint64)) {
        std::lock_guard lock(mutex);
        latest.done = done;
        latest.total = total;
        if (latest.pending || !job)
            return;
        latest.pending = true;
        QMetaObject::invokeMethod(
            job,
            [this, &latest, signal] {
                std::unique_lock guard(mutex);
                latest.pending = false;
                const auto d = static_cast<qint64>(latest.done), t = static_cast<qint64>(latest.total);
                guard.unlock();
                emit(job->*signal)(d, t);
            },
            Qt::QueuedConnection);
    }
};

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent), m_channel(std::make_shared<JobChannel>()) {
    m_channel->job = this;
}

BackgroundJob::~BackgroundJob() {
    m_channel->stop.request_stop();
    std::lock_guard lock(m_channel->mutex);
    m_channel->job = nullptr;
}

void BackgroundJob::requestStop() {
    m_channel->stop.request_stop();
}

bool BackgroundJob::stopRequested() const {
    return m_channel->stop.stop_requested();
}

void BackgroundJob::launch(ErasedWork work) {
    m_running = true;
    auto channel = m_channel;
    {
        std::lock_guard lock(workers().mutex);
        workers().running.insert(channel);
    }
    std::thread([channel, work = std::move(work)]() mutable {
        const JobControl control(*channel, channel->stop.get_token());
        std::function<void()> continuation;
        try {
            continuation = work(control); // the work's own exceptions end as its error already
        } catch (...) {
            (void)thrownJobError(); // `failed` threw: nothing is left to hand to `done`
        }
        channel->post([channel, continuation = std::move(continuation)] {
            if (channel->job)
                channel->job->complete(continuation);
        });
        work = nullptr; // what the work captured goes before the program may end
        std::lock_guard lock(workers().mutex);
        workers().running.erase(channel);
        workers().idle.notify_all();
    }).detach();
}

void BackgroundJob::complete(const std::function<void()>& continuation) {
    m_running = false;
    QPointer<BackgroundJob> self = this; // the continuation may close the window that owns the job
    if (continuation)
        continuation();
    if (self)
        emit finished();
}

void BackgroundJob::stopAndWaitForAll() {
    std::unique_lock lock(workers().mutex);
    for (const auto& channel : workers().running)
        channel->stop.request_stop();
    workers().idle.wait(lock, [] { return workers().running.empty(); });
}

} // namespace torvela
