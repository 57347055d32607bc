// Saves pictures of the shell's windows into the build folder, to be looked at by a person.
#include "GuiTestSupport.h"
#include "StandinProcess.h"

#include "gui/Gui.h"
#include "gui/LoginForm.h"
#include "gui/SampleApp.h"
#include "gui/Vinculacion.h"
#include "util/Paths.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace torvela;
using namespace torvela::test;

namespace {

void save(QWidget* window, const char* name) {
    std::filesystem::create_directories(TORVELA_SCREENSHOT_DIR);
    const auto path = std::filesystem::path(TORVELA_SCREENSHOT_DIR) / name;
    QTest::qWait(50);
    const QPixmap picture = window->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), window->size());
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG")) << path;
    std::printf("%s\n", path.c_str());
}

TEST(Screenshots, SignInSignUpThanksAndMainWindow) {
    StandinProcess standin({"--listings", "20"});
    GuiEnvironment env(standin.baseUrl(), standin.caFile().string());

    LoginForm* form = nullptr;
    QWidget* signIn = openSignInWindow(env.context(), &form);
    ASSERT_NE(signIn, nullptr);
    signIn->show();
    typeText(signIn->findChild<QLineEdit*>(QStringLiteral("email")), QString::fromStdString(standin.demoEmail()));
    typeText(signIn->findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("equivocada"));
    QTest::mouseClick(signIn->findChild<QPushButton*>(QStringLiteral("ingresar")), Qt::LeftButton);
    save(signIn, "sign-in.png");

    Vinculacion signUp(create_folders(env.appFolder())->saveFolder, env.context().bootstrapUrl(), env.context());
    ASSERT_FALSE(signUp.failure());
    signUp.show();
    typeText(signUp.findChild<QLineEdit*>(QStringLiteral("email")), QStringLiteral("nueva@torvela"));
    typeText(signUp.findChild<QLineEdit*>(QStringLiteral("name")), QStringLiteral("Nueva Agente"));
    save(&signUp, "sign-up-empty.png");
    QTest::mouseClick(signUp.findChild<QPushButton*>(QStringLiteral("enviar")), Qt::LeftButton);
    save(&signUp, "sign-up-messages.png");
    typeText(signUp.findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("clave"));
    typeText(signUp.findChild<QLineEdit*>(QStringLiteral("mobile")), QStringLiteral("3001234567"));
    QTest::mouseClick(signUp.findChild<QPushButton*>(QStringLiteral("enviar")), Qt::LeftButton);
    ASSERT_TRUE(signUp.thanked());
    save(&signUp, "sign-up-thanks.png");

    const auto folders = *create_folders(env.appFolder());
    SampleApp app(folders.saveFolder, folders.dbFolder, "Valentina", 1, env.context());
    ASSERT_FALSE(app.failure());
    app.show();
    save(&app, "main-window.png");
}

} // namespace
