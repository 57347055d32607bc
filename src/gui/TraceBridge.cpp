#include "gui/TraceBridge.h"

#include "util/Trace.h"

namespace torvela {

TraceBridge::TraceBridge(QObject* parent) : QObject(parent) {
    Trace::setListener([this](std::string_view text) {
        emit lineTraced(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    });
}

TraceBridge::~TraceBridge() {
    Trace::setListener({});
}

} // namespace torvela
