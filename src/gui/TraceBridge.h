#pragma once

#include <QObject>
#include <QString>

namespace torvela {

// Carries console trace lines from any thread to the GUI: while installed, every trace line is
// re-emitted as a signal, so widgets connected to it receive the lines on the GUI thread
// (queued). The console and log file keep receiving them as before.
class TraceBridge : public QObject {
    Q_OBJECT
public:
    explicit TraceBridge(QObject* parent = nullptr);
    ~TraceBridge() override;

signals:
    void lineTraced(const QString& line);
};

} // namespace torvela
