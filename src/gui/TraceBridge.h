#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace torvela {

class TraceRelay;

// Carries console trace lines from any thread to the GUI: while it lives, every trace line is
// re-emitted as `lineTraced` on the GUI thread (queued), so a dialog can show a worker's trace.
// The console and the log file keep receiving the lines as before.
class TraceBridge : public QObject {
    Q_OBJECT
public:
    explicit TraceBridge(QObject* parent = nullptr);
    ~TraceBridge() override;

signals:
    void lineTraced(const QString& line);

private:
    // Outlives the bridge while a worker still holds the trace listener.
    std::shared_ptr<TraceRelay> m_relay;
};

} // namespace torvela
