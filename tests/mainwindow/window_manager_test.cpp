// Starts of the application on a display with a real window manager, which
// alone decides what is shown and what has the focus (the offscreen
// platform shows and activates every window it is asked to). Run through
// tests/support/window_manager.sh; on any other platform they are skipped.
#include "fakes.h"

#include "QVAppDelegate.h"
#include "QVDistributedNotificationCenter.h"
#include "QVMainWindowController.h"
#include "QVUserDefaults.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>

namespace {

class OnAWindowManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a display with a window manager (tests/support/window_manager.sh), not "
                         << QGuiApplication::platformName().toStdString();
        auto &defaults = QVUserDefaults::standardUserDefaults();
        defaults.registerDefaults(QVUserDefaults::applicationDefaults());
        defaults.setObject(false, kQVCheckForUpdatesAtLaunchKey);
        defaults.setObject(QStringLiteral("me@example.com"), kQVEmailAddressKey);
        // The mail client the user works in has the focus.
        mailClient.setWindowTitle(QStringLiteral("Mail"));
        mailClient.resize(400, 300);
        mailClient.show();
        mailClient.activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &mailClient; }));
    }

    void TearDown() override
    {
        if (delegate)
            delegate->applicationWillTerminate();
        delegate.reset();
        auto &defaults = QVUserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(kQVShowInDockKey);
        defaults.removeObjectForKey(kQVShowInStatusBarKey);
    }

    void launch(FakePluginLocation &place, bool hidden)
    {
        delegate = std::make_unique<QVAppDelegate>(statusBar, QVDistributedNotificationCenter::defaultCenter(),
                                                   QVMainWindowServices{&helper, &alerts, &place});
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching(hidden);
    }

    QWidget *window() const { return delegate->mainController()->window(); }

    QWidget mailClient;
    FakeStatusBar statusBar;
    FakeHelper helper;
    FakeAlerts alerts;
    std::unique_ptr<QVAppDelegate> delegate;
};

// At login, after the login item restarted it, or by hand with --hidden,
// and in any start once the first run is done: the window ends minimized
// (while the application keeps a taskbar entry) or unmapped, never normal
// on the screen, and the window the user works in keeps the focus.
TEST_F(OnAWindowManager, AHiddenStartLeavesTheWindowOffTheScreenAndTheFocusWhereItWas)
{
    struct Case {
        const char *name;
        bool firstRunDone, hidden, tray, dock, statusItem;
        bool minimized;
    };
    const Case cases[] = {
        {"login item, tray", true, true, true, false, true, false},
        {"login item, no tray", true, true, false, false, true, true},
        {"login item, dock", true, true, true, true, true, true},
        {"login item, status item off", true, true, true, false, false, true},
        {"start after the first run, dock", true, false, true, true, true, true},
        {"login item during the first run, no tray", false, true, false, false, true, true},
    };
    auto &defaults = QVUserDefaults::standardUserDefaults();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePluginLocation place;
        if (c.firstRunDone)
            place.install(QStringLiteral("1"));
        defaults.setObject(c.dock, kQVShowInDockKey);
        defaults.setObject(c.statusItem, kQVShowInStatusBarKey);
        statusBar.available = c.tray;
        launch(place, c.hidden);

        const auto shownInFront = [&] {
            return (window()->isVisible() && !window()->isMinimized()) || QApplication::activeWindow() != &mailClient;
        };
        // Whatever the window manager makes of the start, it has made it
        // well within this time; nothing may come to the front meanwhile.
        EXPECT_FALSE(waitFor(shownInFront, 1500));
        if (c.minimized) {
            EXPECT_TRUE(window()->isMinimized());
            EXPECT_EQ(window()->windowHandle()->windowState(), Qt::WindowMinimized);
        } else {
            EXPECT_TRUE(window()->isHidden());
        }
        EXPECT_EQ(QApplication::activeWindow(), &mailClient);

        // Brought up by the user, it comes to the front with the focus.
        delegate->applicationOpenUntitledFile();
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == window() && !window()->isMinimized(); }));

        delegate->applicationWillTerminate();
        delegate.reset();
        mailClient.activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &mailClient; }));
    }
}

// The first start (nothing set up yet) and a start whose set-up is not
// finished show the window in front with the focus.
TEST_F(OnAWindowManager, AnOrdinaryStartShowsAndActivatesTheWindow)
{
    struct Case {
        const char *name;
        bool email, plugin;
    };
    const Case cases[] = {
        {"first run: the welcome page", false, false},
        {"no plug-in yet: the install page", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePluginLocation place;
        if (c.plugin)
            place.install(QStringLiteral("1"));
        auto &defaults = QVUserDefaults::standardUserDefaults();
        if (c.email)
            defaults.setObject(QStringLiteral("me@example.com"), kQVEmailAddressKey);
        else
            defaults.removeObjectForKey(kQVEmailAddressKey);
        launch(place, false);
        EXPECT_TRUE(waitFor([&] {
            return window()->isVisible() && !window()->isMinimized() && QApplication::activeWindow() == window();
        }));
        delegate->applicationWillTerminate();
        delegate.reset();
        mailClient.activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &mailClient; }));
    }
}

}  // namespace
