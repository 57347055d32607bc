/*
 * Gives GUI tests private folders and settings, and the means to drive real Qt windows. The helper
 * objects hook in when constructed, through a polling timer, URL handlers or the trace listener,
 * and unhook when destroyed. Waiting for a condition and closing the windows both end in settle(),
 * so pending deletions have been handled before the test goes on.
 */
#include "GuiTestSupport.h"

#include "account/Bcrypt.h"
#include "util/Trace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

namespace torvela::test {

GuiEnvironment::GuiEnvironment(const std::string& serviceBaseUrl, const std::string& caFile) {
    std::filesystem::create_directories(appFolder() / "images");
    std::filesystem::create_directories(workFolder());
    for (const auto& entry : std::filesystem::directory_iterator(TORVELA_IMAGES_DIR))
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), appFolder() / "images" / entry.path().filename());
    m_previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(workFolder());
    m_context.settings.set("service_base_url", serviceBaseUrl);
    m_context.settings.set("ca_bundle", caFile);
    m_context.settings.set("app_folder", appFolder().string());
    m_context.today = "2026-03-15";
    // Hashes of the lowest cost: a press takes milliseconds instead of seconds.
    m_context.passwordCosts = {bcrypt::kMinimumCost, bcrypt::kMinimumCost};
}

GuiEnvironment::~GuiEnvironment() {
    // Windows go first, while their folders still exist. The working directory then moves out of
    // the temporary root before that member is destroyed.
    closeAllWindows();
    std::filesystem::current_path(m_previousDirectory);
}

BoxAnswerer::BoxAnswerer(std::function<void(const QString&)> onAnswer) : m_onAnswer(std::move(onAnswer)) {
    // A modal box blocks its caller but runs an event loop of its own, so the timer still fires
    // and can answer it.
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
    m_timer.start(30);
}

void BoxAnswerer::poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible()) {
            m_texts << box->text();
            // The callback runs while the box is still open, so it can look at the state behind
            // it.
            if (m_onAnswer)
                m_onAnswer(box->text());
            box->accept();
        }
    }
}

UrlCatcher::UrlCatcher() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

UrlCatcher::~UrlCatcher() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TraceCapture::TraceCapture() {
    Trace::setListener([this](std::string_view line) {
        // The lock lets lines arrive on one thread while the test reads them on another.
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
    });
}

TraceCapture::~TraceCapture() {
    // The listener holds `this`, so it must be gone before the object is.
    Trace::setListener({});
}

std::vector<std::string> TraceCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool TraceCapture::contains(const std::string& fragment) const {
    std::lock_guard lock(m_mutex);
    for (const auto& line : m_lines)
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

void typeText(QWidget* field, const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            // keyClick takes a plain char, so other letters are sent as an unknown key that
            // carries its text.
            QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

void settle() {
    // Handling one round can queue more work; a fixed count picks that up without looping forever.
    for (int i = 0; i < 3; ++i) {
        // processEvents alone can leave deferred deletions waiting, so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    // The answer is taken before settle(), which runs after a timeout too.
    const bool held = QTest::qWaitFor(done, timeoutMs);
    settle();
    return held;
}

void closeAllWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // close() then deletes the window, so windows still open here must live on the heap.
        if (!widget->testAttribute(Qt::WA_DeleteOnClose))
            widget->setAttribute(Qt::WA_DeleteOnClose);
        widget->close();
    }
    settle();
}

} // namespace torvela::test
