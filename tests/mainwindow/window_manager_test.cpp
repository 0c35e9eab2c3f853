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

#include "QVAccountViewController.h"
#include "QVChangeUserEmailDialog.h"
#include "QVAddEmailOrDomainDialog.h"
#include "QVListFile.h"
#include "QVListViewController.h"
#include "QVMailList.h"

#include <QAbstractButton>
#include <QToolButton>
#include <QCursor>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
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

// A sheet takes the pointer from the page buttons; once it is gone (by OK
// or Cancel, with the pointer wherever the user left it) the buttons are
// drawn as they were before, not raised.
TEST_F(OnAWindowManager, PageButtonsAreDrawnPlainAfterEverySheet)
{
    FakePluginLocation place;
    place.install(QStringLiteral("1"));
    delegate = std::make_unique<QVAppDelegate>(statusBar, QVDistributedNotificationCenter::defaultCenter(),
                                               QVMainWindowServices{&helper, &defaultAlertPresenter(), &place});
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching(false);
    QVMainWindowController *controller = delegate->mainController();
    controller->showWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window(); }));
    const auto toolbarImage = [&] { return controller->toolbar()->grab().toImage(); };

    struct Sheet {
        const char *name;
        QVMainWindowController::Page page;
        std::function<QWidget *()> open;
        bool ok;
    };
    const Sheet sheets[] = {
        {"Add, cancelled", QVMainWindowController::Page::Filters,
         [&]() -> QWidget * {
             auto *list = controller->currentController()->findChild<QVListViewController *>();
             list->addItem();
             return list->addDialog();
         },
         false},
        {"Change Email, cancelled", QVMainWindowController::Page::Account,
         [&]() -> QWidget * {
             auto *account = qobject_cast<QVAccountViewController *>(controller->currentController());
             account->changeEmail();
             return account->changeEmailDialog();
         },
         false},
        {"install alert", QVMainWindowController::Page::Settings,
         [&]() -> QWidget * {
             controller->installMailPlugin();
             return window()->findChild<QMessageBox *>();
         },
         true},
    };
    for (const Sheet &sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        controller->requestPage(sheet.page);
        ASSERT_TRUE(waitFor([&] { return controller->currentPage() == sheet.page; }));
        // The pointer rests on a page button, as after a click on it.
        QAbstractButton *button = controller->toolbar()->buttons().at(QVMainWindowController::tagOf(sheet.page));
        QCursor::setPos(button->mapToGlobal(button->rect().center()));
        waitFor([&] { return button->underMouse(); }, 2000);
        // Then moves to the page, where the sheet's button is clicked.
        QCursor::setPos(window()->mapToGlobal(QPoint(window()->width() / 2, window()->height() - 20)));
        ASSERT_TRUE(waitFor([&] { return !button->underMouse(); }));
        const QImage before = toolbarImage();

        QPointer<QWidget> shown = sheet.open();
        ASSERT_TRUE(shown);
        ASSERT_TRUE(waitFor([&] { return shown->isVisible() && !controller->isToolbarEnabled(); }));
        // The user ends the sheet with a click on its button.
        QAbstractButton *end = nullptr;
        for (QAbstractButton *candidate : shown->findChildren<QAbstractButton *>()) {
            const QString text = candidate->text().remove(u'&');
            if (text == (sheet.ok ? u"OK" : u"Cancel") && candidate->isVisible())
                end = candidate;
        }
        ASSERT_TRUE(end);
        ASSERT_TRUE(waitFor([&] { return shown->isActiveWindow(); }));
        const QPoint at = end->mapToGlobal(end->rect().center());
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                           QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(waitFor([&] { return (!shown || !shown->isVisible()) && controller->isToolbarEnabled(); }));
        EXPECT_TRUE(waitFor([&] { return toolbarImage() == before; }, 2000)) << "a button is drawn otherwise";
        for (QAbstractButton *each : controller->toolbar()->buttons()) {
            EXPECT_FALSE(each->isDown());
            EXPECT_FALSE(each->underMouse());
        }
    }
}

// A list found damaged at the start is told on a sheet over the window, once
// the window is on the screen where the window manager placed it.
TEST_F(OnAWindowManager, TheRepairAlertOpensOverItsWindow)
{
    const QString path = QVMailList::filePathForName(QStringLiteral("BlackList"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?><plist><array><string>kept.example</string><string>cut o");
    }
    QVListFile::takeSetAsideFiles();
    FakePluginLocation place;
    place.install(QStringLiteral("1"));
    delegate = std::make_unique<QVAppDelegate>(statusBar, QVDistributedNotificationCenter::defaultCenter(),
                                               QVMainWindowServices{&helper, &defaultAlertPresenter(), &place});
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching(false);
    delegate->settings();
    QPointer<QMessageBox> alert;
    ASSERT_TRUE(waitFor([&] {
        alert = window()->findChild<QMessageBox *>();
        return alert && alert->isVisible() && alert->windowHandle() && alert->windowHandle()->isExposed();
    }));
    const QRect over = window()->frameGeometry();
    EXPECT_TRUE(waitFor([&] { return over.contains(alert->frameGeometry().center()); }, 2000))
        << "the alert at " << alert->frameGeometry().x() << "," << alert->frameGeometry().y() << ", its window at "
        << over.x() << "," << over.y() << " " << over.width() << "x" << over.height();
    alert->accept();
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".corrupt"));
}

}  // namespace
