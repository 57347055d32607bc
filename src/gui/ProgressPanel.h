#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace torvela {

class BackgroundJob;

// The one progress panel of the program: a card with the current step, a bar, optionally the live
// trace and a Detener button, laid over the window it belongs to while a job runs. The panel
// covers the whole window, so the window stays visible but takes no clicks or keys meanwhile;
// the card itself appears only when the job outlasts a moment, so quick calls do not flash.
class ProgressPanel : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool showTrace = false;
        bool stoppable = false;
        int cardWidth = 340;
        // A card of this height (0: as tall as its content): its Detener then never moves.
        int cardHeight = 0;
    };
    explicit ProgressPanel(QWidget* window);
    ProgressPanel(QWidget* window, Options options);

    // Shows the panel for `job` until it finishes: its steps, counts and bytes on the card, its
    // trace lines in the trace box, and Detener asks it to stop. Following a new job replaces the
    // previous one.
    void follow(BackgroundJob* job, const QString& firstStep);

    // What Detener does: asks the job to stop and says so on the card.
    void requestStop();

    QString stepText() const;
    bool isCardShown() const;

    static constexpr int kCardDelayMs = 250;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showStep(const QString& text);
    void showCount(qint64 done, qint64 total);
    void showBytes(qint64 done, qint64 total);
    void showTotalBytes(qint64 done, qint64 total);
    void appendTrace(const QString& line);
    void finish();

    Options m_options;
    QPointer<BackgroundJob> m_job;
    QWidget* m_card = nullptr;
    QLabel* m_step = nullptr;
    QLabel* m_detail = nullptr;
    QProgressBar* m_bar = nullptr;
    QProgressBar* m_totalBar = nullptr;
    QLabel* m_totalDetail = nullptr;
    QPlainTextEdit* m_trace = nullptr;
    QPushButton* m_stop = nullptr;
    QTimer* m_cardDelay = nullptr;
    bool m_traceAtEnd = true;
};

// "12,4 MB de 40,0 MB", or just the bytes done when the total is not known.
QString bytesText(qint64 done, qint64 total);

} // namespace torvela
