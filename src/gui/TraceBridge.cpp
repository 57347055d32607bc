#include "gui/TraceBridge.h"

#include "util/Trace.h"

namespace torvela {

// Emits from whichever thread traced; the bridge receives it queued on its own thread.
class TraceRelay : public QObject {
    Q_OBJECT
signals:
    void line(const QString& text);
};

TraceBridge::TraceBridge(QObject* parent) : QObject(parent), m_relay(std::make_shared<TraceRelay>()) {
    connect(m_relay.get(), &TraceRelay::line, this, &TraceBridge::lineTraced, Qt::QueuedConnection);
    Trace::setListener([relay = m_relay](std::string_view text) {
        emit relay->line(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    });
}

TraceBridge::~TraceBridge() {
    Trace::setListener({});
    m_relay->disconnect(this);
}

} // namespace torvela

#include "TraceBridge.moc"
