#include "QVHelperChannel.h"
#include "QVHelperProtocol.h"
#include "QVMainBundle.h"
#include "QVPrivilegeOperationManager.h"
#include "bundle_tree.hpp"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace helper_test;
using namespace QVHelperProtocol;

namespace {

// An account number no one uses here.
constexpr uid_t kOtherUser = 64999;

// The real helper program, copied to where an installed application keeps
// it, started without pkexec.
QString placeHelper(const Trees &trees)
{
    const QString folder = trees.bundle + QStringLiteral("/Contents/Library/LaunchServices");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/Quorvane-Helper");
    QFile::remove(path);
    QFile::copy(QStringLiteral(QV_HELPER_PROGRAM), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The stand-in application as the bundle's program, so that the helper
// finds the program of its bundle at the other end.
QString placeApplication(const Trees &trees)
{
    const QString path = trees.bundle + QStringLiteral("/Contents/MacOS/Quorvane");
    QFile::remove(path);
    QFile::copy(QStringLiteral(QV_HELPER_TEST_APPLICATION), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Makes a request and runs the event loop until it ends.
QVHelperResult await(const std::function<void(QVPrivilegeOperationManager::Completion)> &request)
{
    std::optional<QVHelperResult> result;
    request([&result](const QVHelperResult &answer) { result = answer; });
    EXPECT_FALSE(result.has_value()) << "the answer comes from the event loop, never at once";
    waitFor([&result] { return result.has_value(); }, 120 * 1000);
    return result.value_or(QVHelperResult{QVHelperResult::Status::Failed, QStringLiteral("no answer")});
}

QVHelperResult installPlugin(const Trees &trees)
{
    return await([&trees](auto done) {
        QVPrivilegeOperationManager::sharedManager().performActionOnHelperTool(
            QLatin1String(kActionInstallMailPlugin), trees.plugin, trees.library, nullptr, done);
    });
}

// Runs the bundle's program with `arguments`; its answers, one per request.
QStringList runApplication(const Trees &trees, const QStringList &arguments, const QString &runtime = QString())
{
    QProcess application;
    if (!runtime.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), runtime);
        application.setProcessEnvironment(environment);
    }
    application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    application.start(trees.bundle + QStringLiteral("/Contents/MacOS/Quorvane"), arguments);
    if (!application.waitForFinished(120 * 1000)) {
        application.kill();
        application.waitForFinished();
        return {QStringLiteral("timeout")};
    }
    return QString::fromLatin1(application.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(HelperClient, TheApplicationTalksToTheRealHelperOverItsChannel)
{
    Trees trees;
    placeHelper(trees);
    placeApplication(trees);
    // A runtime and temporary folder of the run's own: what others put in
    // the shared ones meanwhile is theirs.
    const QString runtimePath = trees.base() + QStringLiteral("/runtime");
    QDir().mkpath(runtimePath);
    const QDir runtime(runtimePath);
    const auto runtimeEntries = [&runtime] {
        return runtime.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    const QStringList before = runtimeEntries();
    const QString install = QLatin1String(kActionInstallMailPlugin);
    // One helper answers the requests of one run until it is released; a
    // refused request is NO and the helper goes on.
    EXPECT_EQ(runApplication(trees,
                             {install, trees.plugin, trees.library, install, trees.base() + QStringLiteral("/nowhere"),
                              trees.library, QLatin1String(kActionUninstallMailPlugin), trees.plugin, trees.library,
                              QStringLiteral("release"), install, trees.plugin, trees.library},
                             runtimePath),
              (QStringList{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("1")}));
    EXPECT_TRUE(QFileInfo(trees.installed()).isDir());

    const QString update = makeApplication(trees.base() + QStringLiteral("/download"),
                                           QStringLiteral("org.quorvane.Quorvane"), "new program");
    EXPECT_EQ(runApplication(trees, {QLatin1String(kActionInstallUpdate), update, trees.bundle}, runtimePath),
              QStringList{QStringLiteral("1")});
    EXPECT_EQ(readFile(trees.bundle + QStringLiteral("/Contents/MacOS/Quorvane")), "new program");
    EXPECT_EQ(runtimeEntries(), before) << "nothing made, nothing left in the runtime folder";
}

TEST(HelperClient, ASameUserProcessWithEveryTrickReachesNothingAndTheGenuineRequestIsServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "in a user namespace of an account other than root, root's folders belong to no one, "
                        "so the helper refuses its install";
    // The attacker prepares a listener recorded under the application's
    // future pid, starts the application (pid reuse made certain in a
    // private pid namespace), and while the stand-in pkexec "asks for the
    // password" puts its listener on every socket path it can find.
    Trees trees;
    placeHelper(trees);
    const QString program = placeApplication(trees);
    const QString victim = trees.base() + QStringLiteral("/victim/Library");
    QDir().mkpath(victim);
    const QString log = trees.base() + QStringLiteral("/attacker.log");
    QProcess attack;
    attack.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    attack.start(QStringLiteral("unshare"),
                 {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--pid"),
                  QStringLiteral("--fork"), QStringLiteral("--mount-proc"), QStringLiteral(QV_HELPER_ATTACKER), victim,
                  trees.plugin, log, program, QStringLiteral("--launcher"), QStringLiteral("/bin/sh"),
                  QStringLiteral("-c"), QStringLiteral("sleep 1; exec \"$0\" \"$@\""), QStringLiteral("--"),
                  QLatin1String(kActionInstallMailPlugin), trees.plugin, trees.library});
    ASSERT_TRUE(attack.waitForFinished(120 * 1000));
    const QByteArray said = readFile(log);
    if (attack.exitCode() != 0 || said.contains("no ns_last_pid"))
        GTEST_SKIP() << "no private pid namespace here: " << said.constData();
    ASSERT_TRUE(said.contains("application is 400")) << said.constData();
    EXPECT_EQ(QString::fromLatin1(attack.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
              QStringList{QStringLiteral("1")})
        << said.constData();
    EXPECT_TRUE(QFileInfo(trees.installed()).isDir());
    EXPECT_FALSE(QFileInfo::exists(victim + QStringLiteral("/Mail"))) << said.constData();
    EXPECT_FALSE(said.contains("served")) << said.constData();
}

TEST(HelperClient, TheHelperServesNoProcessButTheBundlesProgram)
{
    // This test program is the helper's parent and listens on the socket,
    // but it is not the program of the helper's bundle.
    Trees trees;
    placeHelper(trees);
    QVMainBundle::setBundlePathForTesting(trees.bundle);
    auto &manager = QVPrivilegeOperationManager::sharedManager();
    manager.setLauncherForTesting({});
    manager.setConnectTimeoutForTesting(30000);
    EXPECT_EQ(installPlugin(trees).status, QVHelperResult::Status::Failed);
    EXPECT_FALSE(QFileInfo::exists(trees.installed()));
    EXPECT_FALSE(manager.isConnected());
    QVMainBundle::setBundlePathForTesting(QString());
}

TEST(HelperClient, TheHelperRefusesToRunWithoutTheApplicationsChannel)
{
    // Started by hand, or with standard input that is not a socket pair
    // made by the invoking user, the helper does nothing.
    Trees trees;
    const QString helper = placeHelper(trees);
    placeApplication(trees);
    struct Case {
        const char *name;
        QString input;
    };
    const QString file = trees.base() + QStringLiteral("/request");
    writeFile(file,
              QVHelperChannel::encode({{QLatin1String(kActionKey), QLatin1String(kActionInstallMailPlugin)},
                                       {QLatin1String(kSourcePathKey), trees.plugin},
                                       {QLatin1String(kLibraryPathKey), trees.library}}));
    for (const Case &c : {Case{"no input", QProcess::nullDevice()}, Case{"a file of requests", file}}) {
        SCOPED_TRACE(c.name);
        QProcess process;
        process.setStandardInputFile(c.input);
        process.start(helper, {});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_NE(process.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(trees.installed()));
    }
}

TEST(HelperClient, OnlyTheProcessTheApplicationStartedIsHeard)
{
    // The started program hands its channel to another process, which
    // answers YES to everything: the application hears nothing from it.
    Trees trees;
    QVMainBundle::setBundlePathForTesting(trees.bundle);
    auto &manager = QVPrivilegeOperationManager::sharedManager();
    manager.setLauncherForTesting({QStringLiteral(QV_HELPER_IMPOSTOR)});
    manager.setConnectTimeoutForTesting(30000);
    placeHelper(trees);
    const QVHelperResult result = await([&](auto done) {
        manager.performInstallUpdateWithUpdatePath(trees.base() + QStringLiteral("/download/Quorvane.app"),
                                                   trees.bundle, nullptr, done);
    });
    EXPECT_FALSE(result.done());
    EXPECT_FALSE(manager.isConnected());
    manager.setLauncherForTesting({});
    QVMainBundle::setBundlePathForTesting(QString());
}

TEST(HelperClient, TheWindowRunsOnWhileTheHelperIsAwaitedAndASecondRequestIsRefused)
{
    Trees trees;
    placeHelper(trees);
    QVMainBundle::setBundlePathForTesting(trees.bundle);
    auto &manager = QVPrivilegeOperationManager::sharedManager();
    // The password dialog's wait: the helper starts a second later.
    manager.setLauncherForTesting(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 1; exec \"$0\" \"$@\"")});
    manager.setConnectTimeoutForTesting(30000);
    std::vector<bool> busySeen;
    const auto watch = QObject::connect(&manager, &QVPrivilegeOperationManager::busyChanged,
                                        [&](bool busy) { busySeen.push_back(busy); });
    std::optional<QVHelperResult> first;
    std::optional<QVHelperResult> second;
    manager.performActionOnHelperTool(QLatin1String(kActionInstallMailPlugin), trees.plugin, trees.library, nullptr,
                                      [&](const QVHelperResult &result) { first = result; });
    EXPECT_TRUE(manager.isBusy());
    manager.performActionOnHelperTool(QLatin1String(kActionUninstallMailPlugin), trees.plugin, trees.library, nullptr,
                                      [&](const QVHelperResult &result) { second = result; });
    // The window's timers keep firing while the helper is awaited.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    ASSERT_TRUE(waitFor([&] { return first.has_value(); }, 60 * 1000));
    EXPECT_GT(ticks, 10);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->status, QVHelperResult::Status::Busy);
    EXPECT_FALSE(second->reason.isEmpty());
    // The first one goes on to its end (NO here: this test is not the
    // bundle's program).
    EXPECT_FALSE(first->done());
    EXPECT_FALSE(manager.isBusy());
    EXPECT_EQ(busySeen, (std::vector<bool>{true, false}));
    QObject::disconnect(watch);
    manager.setLauncherForTesting({});
    QVMainBundle::setBundlePathForTesting(QString());
}

TEST(HelperClient, AMissingHelperIsNo)
{
    Trees trees;
    QVMainBundle::setBundlePathForTesting(trees.bundle);
    auto &manager = QVPrivilegeOperationManager::sharedManager();
    manager.setLauncherForTesting({});
    manager.setConnectTimeoutForTesting(3000);
    manager.releaseConnection();
    EXPECT_FALSE(installPlugin(trees).done());
    EXPECT_FALSE(manager.isConnected());
    QVMainBundle::setBundlePathForTesting(QString());
}

// A launcher that stands in for pkexec: it leaves `marker` behind, so that
// a test sees whether it was asked at all.
QStringList markingLauncher(const QString &marker, const QString &before = QString())
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("touch '%1'; %2 exec \"$0\" \"$@\"").arg(marker, before)};
}

TEST(HelperClient, AHelperOthersCouldChangeIsNeverStarted)
{
    // As sudo judges its files: the helper program and every folder above
    // it must belong to root (or to the account the helper runs as, here
    // for the tests' launcher) and be writable by nobody else. A sticky
    // folder such as /tmp may be writable by all.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char *name;
        bool needsRoot;
        std::function<void(const Trees &, const QString &helper)> spoil;
    };
    const QString contents = QStringLiteral("/Contents");
    const Case cases[] = {
        {"the helper writable by all", false,
         [](const Trees &, const QString &helper) { ::chmod(QFile::encodeName(helper).constData(), 0757); }},
        {"a folder above it writable by all", false,
         [](const Trees &trees, const QString &) { ::chmod(QFile::encodeName(trees.base()).constData(), 0777); }},
        {"the bundle belongs to another account", true,
         [](const Trees &trees, const QString &) {
             ASSERT_EQ(::chown(QFile::encodeName(trees.bundle).constData(), kOtherUser, kOtherUser), 0);
         }},
        {"the helper belongs to another account", true,
         [](const Trees &, const QString &helper) {
             ASSERT_EQ(::chown(QFile::encodeName(helper).constData(), kOtherUser, 0), 0);
         }},
        {"a folder writable by a group other than root's", true,
         [contents](const Trees &trees, const QString &) {
             const QByteArray folder = QFile::encodeName(trees.bundle + contents);
             ASSERT_EQ(::chown(folder.constData(), 0, kOtherUser), 0);
             ASSERT_EQ(::chmod(folder.constData(), 0775), 0);
         }},
    };
    auto &manager = QVPrivilegeOperationManager::sharedManager();
    manager.setConnectTimeoutForTesting(30000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::fprintf(stderr, "skipped \"%s\": only root can give a file to another account\n", c.name);
            continue;
        }
        Trees trees;
        const QString helper = placeHelper(trees);
        QVMainBundle::setBundlePathForTesting(trees.bundle);
        const QString marker = trees.base() + QStringLiteral("/launcher-ran");
        manager.setLauncherForTesting(markingLauncher(marker));
        ASSERT_NO_FATAL_FAILURE(c.spoil(trees, helper));
        const QVHelperResult result = installPlugin(trees);
        EXPECT_EQ(result.status, QVHelperResult::Status::UntrustedInstall) << result.reason.toStdString();
        EXPECT_TRUE(result.reason.contains(QStringLiteral("only root can write"))) << result.reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(marker)) << "the launcher was asked";
        EXPECT_FALSE(QFileInfo::exists(trees.installed()));
        ::chmod(QFile::encodeName(trees.base()).constData(), 0700);
    }
    manager.setLauncherForTesting({});
    QVMainBundle::setBundlePathForTesting(QString());
}

TEST(HelperClient, AHelperThatBecameWritableRefusesToServeAndSaysWhy)
{
    // The install is changed between the application's look and the
    // helper's start: the helper looks for itself.
    Trees trees;
    const QString helper = placeHelper(trees);
    placeApplication(trees);
    const QString marker = trees.base() + QStringLiteral("/launcher-ran");
    const QStringList launcher = markingLauncher(marker, QStringLiteral("chmod o+w \"$0\";"));
    const QString log = trees.base() + QStringLiteral("/application.log");
    QProcess application;
    application.setStandardErrorFile(log);
    QStringList arguments{QStringLiteral("--launcher")};
    arguments << launcher << QStringLiteral("--") << QLatin1String(kActionInstallMailPlugin) << trees.plugin
              << trees.library;
    application.start(trees.bundle + QStringLiteral("/Contents/MacOS/Quorvane"), arguments);
    ASSERT_TRUE(application.waitForFinished(120 * 1000));
    EXPECT_EQ(QString::fromLatin1(application.readAllStandardOutput()).trimmed(), QStringLiteral("0"));
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_TRUE(QFileInfo(helper).permissions().testFlag(QFile::WriteOther));
    EXPECT_FALSE(QFileInfo::exists(trees.installed()));
    const QByteArray said = readFile(log);
    EXPECT_TRUE(said.contains("refused to run")) << said.constData();
    EXPECT_TRUE(said.contains("can be written by every account")) << said.constData();
}

TEST(HelperClient, EveryRefusalSaysWhy)
{
    // What pkexec answers when the dialog is dismissed, when no agent can
    // ask, and when the policy says no.
    Trees trees;
    placeHelper(trees);
    QVMainBundle::setBundlePathForTesting(trees.bundle);
    struct Case {
        const char *name;
        QString script;
        QVHelperResult::Status status;
        QString reasonPart;
    };
    const Case cases[] = {
        {"dismissed", QStringLiteral("echo 'Error executing command as another user: Request dismissed' >&2; exit 126"),
         QVHelperResult::Status::Cancelled, QStringLiteral("password was not given")},
        {"no agent",
         QStringLiteral("echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127"),
         QVHelperResult::Status::NoAgent, QStringLiteral("authentication agent")},
        {"not authorised",
         QStringLiteral("echo 'Error executing command as another user: Not authorized' >&2; exit 127"),
         QVHelperResult::Status::NotAuthorized, QStringLiteral("policy")},
        {"launcher failed", QStringLiteral("echo 'something broke' >&2; exit 1"), QVHelperResult::Status::Failed,
         QStringLiteral("something broke")},
    };
    auto &manager = QVPrivilegeOperationManager::sharedManager();
    manager.setConnectTimeoutForTesting(30000);
    // No pkexec at all.
    manager.setLauncherForTesting({trees.base() + QStringLiteral("/no-pkexec")});
    const QVHelperResult missing = installPlugin(trees);
    EXPECT_EQ(missing.status, QVHelperResult::Status::Failed);
    EXPECT_TRUE(missing.reason.contains(QStringLiteral("could not be started"))) << missing.reason.toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        manager.setLauncherForTesting({QStringLiteral("/bin/sh"), QStringLiteral("-c"), c.script});
        const QVHelperResult result = installPlugin(trees);
        EXPECT_EQ(result.status, c.status) << result.reason.toStdString();
        EXPECT_TRUE(result.reason.contains(c.reasonPart)) << result.reason.toStdString();
    }
    manager.setLauncherForTesting({});
    QVMainBundle::setBundlePathForTesting(QString());
}

TEST(HelperClient, ReleasingALauncherThatLingersDoesNotWaitForIt)
{
    // A launcher that keeps running after its channel is closed is
    // collected when it ends, not waited for.
    Trees trees;
    placeHelper(trees);
    QVMainBundle::setBundlePathForTesting(trees.bundle);
    auto &manager = QVPrivilegeOperationManager::sharedManager();
    manager.setLauncherForTesting({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 2")});
    manager.setConnectTimeoutForTesting(30000);
    std::optional<QVHelperResult> result;
    manager.performActionOnHelperTool(QLatin1String(kActionInstallMailPlugin), trees.plugin, trees.library, nullptr,
                                      [&](const QVHelperResult &answer) { result = answer; });
    QTimer::singleShot(100, [&manager] { manager.releaseConnection(); });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(result->status, QVHelperResult::Status::Failed);
    EXPECT_EQ(manager.leavingProcesses(), 1) << "released without waiting for the launcher";
    EXPECT_TRUE(waitFor([&] { return manager.leavingProcesses() == 0; }, 30000));
    manager.setLauncherForTesting({});
    QVMainBundle::setBundlePathForTesting(QString());
}

}  // namespace
