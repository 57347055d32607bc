/*
 * Covers a window while a BackgroundJob works and shows its step, figures and, by option, a trace
 * and a stop button. follow() resets the panel, connects it to the job's signals and covers the
 * window at once, while the card with the text waits for a short timer. From then on the signals
 * drive the show methods, which end in showStep() to fit and centre the card again, until finish()
 * hides everything.
 */
#include "gui/ProgressPanel.h"

#include "gui/BackgroundJob.h"
#include "gui/Look.h"

#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace torvela {
namespace {

constexpr int kTraceLines = 500;

} // namespace

// Megabytes are decimal, with one digit after the comma: 1500000 of 12000000 gives "1,5 MB de 12,0
// MB". With a total of zero or less only the amount done is given.
QString bytesText(qint64 done, qint64 total) {
    const QLocale spanish(QLocale::Spanish, QLocale::Colombia);
    auto megabytes = [&](qint64 bytes) { return spanish.toString(static_cast<double>(bytes) / 1e6, 'f', 1); };
    if (total > 0)
        return QStringLiteral("%1 MB de %2 MB").arg(megabytes(done), megabytes(total));
    return QStringLiteral("%1 MB").arg(megabytes(done));
}

ProgressPanel::ProgressPanel(QWidget* window) : ProgressPanel(window, Options{}) {}

ProgressPanel::ProgressPanel(QWidget* window, Options options) : QWidget(window), m_options(options) {
    setObjectName(QStringLiteral("progressPanel"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus); // holds the keyboard while it covers the window
    // The panel is in no layout of the window, so it watches the window's resize events to keep
    // covering it.
    window->installEventFilter(this);

    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("progressCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("QWidget#progressCard { background: white; border: 1px solid %1;"
                                         " border-radius: 6px; }")
                              .arg(cssColor(colors::kRule)));
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(8);

    m_step = new QLabel(m_card);
    m_step->setObjectName(QStringLiteral("progressStep"));
    m_step->setFont(uiFont(11, true));
    m_step->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors::kLabel)));
    m_step->setWordWrap(true);
    layout->addWidget(m_step);

    // A bar with its line of figures under it, hidden until the job reports figures.
    auto addBar = [&](const QString& name, QProgressBar*& bar, QLabel*& detail) {
        bar = new QProgressBar(m_card);
        bar->setObjectName(name + QStringLiteral("Bar"));
        bar->setTextVisible(false);
        bar->setFixedHeight(10);
        layout->addWidget(bar);
        detail = new QLabel(m_card);
        detail->setObjectName(name + QStringLiteral("Detail"));
        detail->setFont(uiFont(9));
        detail->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors::kMuted)));
        detail->hide();
        layout->addWidget(detail);
    };
    addBar(QStringLiteral("progress"), m_bar, m_detail);
    // Qt shows a moving busy bar when minimum and maximum are both zero.
    m_bar->setRange(0, 0); // busy until counts arrive
    // All items together (a download of several files), shown once the job reports it.
    addBar(QStringLiteral("progressTotal"), m_totalBar, m_totalDetail);
    m_totalBar->hide();

    if (m_options.showTrace) {
        m_trace = new QPlainTextEdit(m_card);
        m_trace->setObjectName(QStringLiteral("progressTrace"));
        m_trace->setReadOnly(true);
        m_trace->setMaximumBlockCount(kTraceLines);
        m_trace->setFont(uiFont(9));
        m_trace->setMinimumHeight(140);
        layout->addWidget(m_trace);
        // The newest line stays in view when the box changes height (a longer step above it).
        auto* bar = m_trace->verticalScrollBar();
        // Remembers whether the view was at the end before the range changes, so the handler below
        // scrolls only if the newest line was in view.
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { m_traceAtEnd = value >= bar->maximum(); });
        connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
            if (m_traceAtEnd)
                bar->setValue(maximum);
        });
    }
    if (m_options.stoppable) {
        m_stop = new QPushButton(QStringLiteral("Detener"), m_card);
        m_stop->setObjectName(QStringLiteral("progressStop"));
        m_stop->setFont(uiFont(10, true));
        m_stop->setCursor(Qt::PointingHandCursor);
        connect(m_stop, &QPushButton::clicked, this, &ProgressPanel::requestStop);
        layout->addWidget(m_stop, 0, Qt::AlignRight);
    }

    // Keeps quick jobs from flashing a card: finish() stops the timer, so a job that ends before
    // the delay never shows one.
    m_cardDelay = new QTimer(this);
    m_cardDelay->setSingleShot(true);
    connect(m_cardDelay, &QTimer::timeout, this, [this] {
        m_card->show();
        update();
    });
    m_card->hide();
    hide();
}

// Can be called while another job is followed: that job's signals are cut off first, and a card
// already on screen stays there without a new delay.
void ProgressPanel::follow(BackgroundJob* job, const QString& firstStep) {
    if (m_job)
        disconnect(m_job, nullptr, this, nullptr);
    m_job = job;
    m_bar->setRange(0, 0);
    m_detail->clear();
    m_detail->hide();
    m_totalBar->hide();
    m_totalDetail->hide();
    if (m_trace)
        m_trace->clear();
    if (m_stop)
        m_stop->setEnabled(true);
    // The panel takes its size first: the card is centred on it.
    setGeometry(parentWidget()->rect());
    showStep(firstStep);

    connect(job, &BackgroundJob::stepChanged, this, &ProgressPanel::showStep);
    connect(job, &BackgroundJob::countChanged, this, &ProgressPanel::showCount);
    connect(job, &BackgroundJob::bytesChanged, this, &ProgressPanel::showBytes);
    connect(job, &BackgroundJob::totalBytesChanged, this, &ProgressPanel::showTotalBytes);
    connect(job, &BackgroundJob::traceLine, this, &ProgressPanel::appendTrace);
    connect(job, &BackgroundJob::finished, this, &ProgressPanel::finish);
    connect(job, &QObject::destroyed, this, &ProgressPanel::finish);

    raise();
    show();
    // Takes the keyboard away from the fields underneath, which the mouse can no longer reach
    // either.
    setFocus(Qt::OtherFocusReason);
    if (!m_card->isVisible())
        m_cardDelay->start(kCardDelayMs);
}

// Only asks: the panel stays until the job finishes, and a step the job reports in the meantime
// replaces this text. Disabling the button prevents repeated requests.
void ProgressPanel::requestStop() {
    if (!m_job)
        return;
    m_job->requestStop();
    if (m_stop)
        m_stop->setEnabled(false);
    showStep(QStringLiteral("Deteniendo…"));
}

QString ProgressPanel::stepText() const {
    return m_step->text();
}

// False during the delay, when the panel already covers the window but shows nothing.
bool ProgressPanel::isCardShown() const {
    return isVisible() && m_card->isVisible();
}

// The width is fixed before the height is worked out, because the wrapped text needs more lines on
// a narrow card. At least 20 pixels of the window stay free across: a window 300 wide allows a
// card of 280.
void ProgressPanel::showStep(const QString& text) {
    m_step->setText(text);
    const int width = std::min(m_options.cardWidth, parentWidget()->width() - 20);
    m_card->setFixedWidth(width);
    if (m_options.cardHeight > 0)
        m_card->setFixedHeight(std::min(m_options.cardHeight, parentWidget()->height()));
    else
        m_card->adjustSize();
    m_card->move((this->width() - m_card->width()) / 2, (this->height() - m_card->height()) / 2);
}

// The bar runs from 0 to 1000, so 3 of 8 sets it to 375, and more done than expected stops at
// 1000. A total of zero or less is ignored, which also avoids dividing by zero.
void ProgressPanel::showCount(qint64 done, qint64 total) {
    if (total <= 0)
        return;
    m_bar->setRange(0, 1000);
    m_bar->setValue(static_cast<int>(std::min<qint64>(1000, done * 1000 / total)));
    m_detail->setText(QStringLiteral("%1 de %2").arg(done).arg(total));
    m_detail->show();
    showStep(m_step->text());
}

// Scaling to 1000 keeps large byte counts within the int that the bar takes. Without a total the
// bar keeps its state and only the text changes.
void ProgressPanel::showBytes(qint64 done, qint64 total) {
    if (total > 0) {
        m_bar->setRange(0, 1000);
        m_bar->setValue(static_cast<int>(std::min<qint64>(1000, done * 1000 / total)));
    }
    m_detail->setText(bytesText(done, total));
    m_detail->show();
    showStep(m_step->text());
}

// Unlike showBytes(), an unknown total turns this bar back to busy, so it does not keep a share
// from an earlier report.
void ProgressPanel::showTotalBytes(qint64 done, qint64 total) {
    if (total > 0) {
        m_totalBar->setRange(0, 1000);
        m_totalBar->setValue(static_cast<int>(std::min<qint64>(1000, done * 1000 / total)));
    } else {
        m_totalBar->setRange(0, 0);
    }
    m_totalDetail->setText(QStringLiteral("En total: %1").arg(bytesText(done, total)));
    m_totalBar->show();
    m_totalDetail->show();
    showStep(m_step->text());
}

void ProgressPanel::appendTrace(const QString& line) {
    if (!m_trace)
        return;
    m_trace->appendPlainText(line);
    // The newest line in view, whatever the agent scrolled to.
    m_trace->verticalScrollBar()->setValue(m_trace->verticalScrollBar()->maximum());
}

// The timer is stopped first, or the card could be shown after the job has ended. Clearing m_job
// makes a later requestStop() do nothing.
void ProgressPanel::finish() {
    m_cardDelay->stop();
    m_card->hide();
    hide();
    m_job = nullptr;
}

// Fitting the panel first matters, since showStep() centres the card on the panel's size. The
// event is passed on, so the window still handles its own resize.
bool ProgressPanel::eventFilter(QObject* watched, QEvent* event) {
    // The window may take its size before it shows (a dialog's layout): the panel follows it then too.
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) {
        setGeometry(parentWidget()->rect());
        showStep(m_step->text());
    }
    return QWidget::eventFilter(watched, event);
}

void ProgressPanel::paintEvent(QPaintEvent*) {
    // A light veil once the card shows, so the window reads as busy but stays visible.
    if (!m_card->isVisible())
        return;
    // The white has an alpha of 110 out of 255, about 43 percent, so the window shows through.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, 110));
}

} // namespace torvela
