#pragma once

#include <QObject>

class QWidget;

namespace torvela {

// The program lives while any of its top-level windows (sign-in, main, sign-up) is open, or while
// something that is about to open one or must be answered (a message box) holds it. Qt's own "last
// window closed" rule is switched off: it also counts message boxes, and would end the program
// while a box that explains why a window failed is still on screen.
class ProcessLife : public QObject {
    Q_OBJECT
public:
    static ProcessLife& instance();

    // Counts the window until it is destroyed (the windows delete themselves when closed).
    void track(QWidget* window);
    int liveCount() const { return m_windows + m_holds; }

    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

signals:
    // Nothing holds the program any more: gui() ends the event loop on it.
    void lastWindowClosed();

private:
    ProcessLife() = default;
    void release(int& counter);

    int m_windows = 0;
    int m_holds = 0;
};

} // namespace torvela
