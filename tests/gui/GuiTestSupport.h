#pragma once

#include "gui/AppContext.h"

#include "ScopedEnvironment.h"
#include "TempDir.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvela::test {

// A clean place for one case: an application folder with the shipped images, a working directory
// of its own, the user's data and cache folders ($XDG_DATA_HOME, $XDG_CACHE_HOME: the local stores
// and the photos) of its own, and settings pointing at the given service.
class GuiEnvironment {
public:
    GuiEnvironment(const std::string& serviceBaseUrl, const std::string& caFile);
    ~GuiEnvironment();

    AppContext context() const { return m_context; }
    // The bcrypt costs the windows are given: the lowest unless a case sets others.
    void setPasswordCosts(const account::PasswordCosts& costs) { m_context.passwordCosts = costs; }
    std::filesystem::path appFolder() const { return m_root / "app"; }
    std::filesystem::path workFolder() const { return m_root / "work"; }

private:
    TempDir m_root;
    ScopedEnvironment m_userFolders{{"XDG_DATA_HOME", (m_root / "datos").string()},
                                    {"XDG_CACHE_HOME", (m_root / "cache").string()}};
    std::filesystem::path m_previousDirectory;
    AppContext m_context;
};

// Answers every message box that opens while it lives, recording the texts.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(std::function<void(const QString&)> onAnswer = {});
    QStringList texts() const { return m_texts; }

private:
    void poll();
    QTimer m_timer;
    QStringList m_texts;
    std::function<void(const QString&)> m_onAnswer;
};

// Stands in for the system browser: records every address the program asks it to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// Collects the console trace while it lives.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Types the text key by key, as the agent would (letters beyond ASCII too).
void typeText(QWidget* field, const QString& text);
// Closes and deletes every window left open, so the next case starts clean.
void closeAllWindows();
// Runs deferred deletions and pending events.
void settle();
// Handles events until `done` holds or `timeoutMs` has passed; returns whether it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);
template <class T> T* child(QWidget* parent, const char* name) {
    auto* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace torvela::test
