/*
 * Keeps one count of tracked windows and one of holds, both lowered through release(), so
 * lastWindowClosed fires only when their sum reaches zero, whichever kind goes last.
 */
#include "gui/ProcessLife.h"

#include <QWidget>

namespace torvela {

ProcessLife& ProcessLife::instance() {
    static ProcessLife life;
    return life;
}

void ProcessLife::track(QWidget* window) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    ++m_windows;
    connect(window, &QObject::destroyed, this, [this] { release(m_windows); });
}

void ProcessLife::release(int& counter) {
    --counter;
    if (liveCount() == 0)
        emit lastWindowClosed();
}

ProcessLife::Hold::Hold() {
    ++instance().m_holds;
}
ProcessLife::Hold::~Hold() {
    instance().release(instance().m_holds);
}

} // namespace torvela
