// Stands in for the application when copied to <bundle>/Contents/MacOS/
// Quorvane: asks the real helper through QVPrivilegeOperationManager and
// prints one line per request, "1" for YES and "0" for NO.
//
//   helper_test_application [--launcher PROGRAM ARG...  --] REQUEST...
// where a REQUEST is "release" or an action word and its two paths.
#include "QVHelperProtocol.h"
#include "QVPrivilegeOperationManager.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <functional>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    QStringList launcher;
    if (!arguments.isEmpty() && arguments.constFirst() == u"--launcher") {
        const qsizetype end = arguments.indexOf(QStringLiteral("--"));
        if (end < 0)
            return 2;
        launcher = arguments.mid(1, end - 1);
        arguments = arguments.mid(end + 1);
    }
    auto &manager = QVPrivilegeOperationManager::sharedManager();
    manager.setLauncherForTesting(launcher);
    manager.setConnectTimeoutForTesting(30 * 1000);
    // One request after the other, each made when the previous one ended.
    int status = 0;
    std::function<void()> next = [&] {
        while (!arguments.isEmpty() && arguments.constFirst() == u"release") {
            arguments.removeFirst();
            manager.releaseConnection();
        }
        if (arguments.isEmpty()) {
            QCoreApplication::exit(status);
            return;
        }
        if (arguments.size() < 3) {
            status = 2;
            QCoreApplication::exit(status);
            return;
        }
        const QString action = arguments.takeFirst();
        const QString first = arguments.takeFirst();
        const QString second = arguments.takeFirst();
        const auto answered = [&](const QVHelperResult &result) {
            std::printf("%d\n", result.done() ? 1 : 0);
            std::fflush(stdout);
            if (!result.done())
                std::fprintf(stderr, "refused: %s\n", result.reason.toLocal8Bit().constData());
            next();
        };
        if (action == QLatin1String(QVHelperProtocol::kActionInstallUpdate))
            manager.performInstallUpdateWithUpdatePath(first, second, nullptr, answered);
        else
            manager.performActionOnHelperTool(action, first, second, nullptr, answered);
    };
    QTimer::singleShot(0, next);
    const int exitCode = application.exec();
    manager.releaseConnection();
    return exitCode;
}
