// qv-main-window-screenshots DIR: the main window on each of its pages, and
// the alerts it shows (the install's outcome, a repaired list, a page no
// browser could open), as PNG files in DIR (also under -platform offscreen).
#include "fakes.h"

#include "QVMainWindowController.h"
#include "QVSpamManager.h"
#include "QVUserDefaults.h"

#include "QVListFile.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc < 2) {
        qWarning("usage: qv-main-window-screenshots DIR");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());
    auto &defaults = QVUserDefaults::standardUserDefaults();
    defaults.registerDefaults(QVUserDefaults::applicationDefaults());
    defaults.setObject(false, kQVCheckForUpdatesAtLaunchKey);

    FakeHelper helper;
    FakePluginLocation location;
    QVMainWindowController controller(QVMainWindowServices{&helper, &defaultAlertPresenter(), &location});
    controller.showWindow();
    const auto shoot = [&](const QString &name) {
        QCoreApplication::processEvents();
        controller.window()->grab().save(folder.filePath(name + QStringLiteral(".png")));
    };
    // The way a user goes: the first-run pages, then each button's page.
    shoot(QStringLiteral("MainWindow-Welcome"));
    defaults.setObject(QStringLiteral("jane@example.com"), kQVEmailAddressKey);
    controller.welcomeViewControllerDidEnterEmail(nullptr);
    shoot(QStringLiteral("MainWindow-Install"));
    location.carry(QStringLiteral("1"));
    location.install(QStringLiteral("1"));
    // The outcome of an install, and then of others, on a sheet.
    const auto shootAlert = [&](const QString &name) {
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        if (auto *alert = controller.window()->findChild<QMessageBox *>()) {
            alert->grab().save(folder.filePath(name + QStringLiteral(".png")));
            alert->accept();
            delete alert;
        } else {
            qWarning("no alert for %s", qPrintable(name));
        }
        QCoreApplication::processEvents();
    };
    controller.installViewControllerNeedsInstallPlugin(nullptr);
    shootAlert(QStringLiteral("Alert-Installed"));
    shoot(QStringLiteral("MainWindow-Settings"));
    helper.answer = QVMailPluginHelper::Answer::NotReached;
    controller.installMailPlugin();
    shootAlert(QStringLiteral("Alert-InstallNotReached"));
    helper.answer = QVMailPluginHelper::Answer::Done;
    controller.openPage(QUrl(QStringLiteral("https://support.example/quorvane")));
    shootAlert(QStringLiteral("Alert-PageNotOpened"));
    // A block list kept aside, told when the window comes up again.
    const QString damaged = folder.filePath(QStringLiteral("BlackList.plist"));
    {
        QFile file(damaged);
        if (file.open(QIODevice::WriteOnly))
            file.write("damaged");
    }
    QVListFile::keepAside(damaged, QStringLiteral("a bad byte"), 12);
    controller.orderOut();
    controller.showWindow();
    shootAlert(QStringLiteral("Alert-ListRepaired"));
    QFile::remove(damaged + QStringLiteral(".corrupt"));
    const auto shootPage = [&](QVMainWindowController::Page page, const QString &name) {
        controller.requestPage(page);
        QCoreApplication::processEvents();
        shoot(name);
    };
    shootPage(QVMainWindowController::Page::Filters, QStringLiteral("MainWindow-Filters"));
    shootPage(QVMainWindowController::Page::Account, QStringLiteral("MainWindow-Account"));
    QVSpamManager::shutDown();
    return 0;
}
