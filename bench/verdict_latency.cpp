// verdict_latency [absent|silent|answering|update] [messages] [per-second]:
// how long the application takes to answer a bus call while messages arrive
// for judging.
//
// update: the servers are silent, and when a third of the messages are in,
// another process updates the engine (holds update.lock for two seconds and
// puts a fresh copy of the library in place), while lookups are in flight.
//
// Starts the real Quorvane (beside the engine library, as the bundle lays
// them out) with its servers on a loopback address where nothing listens
// (absent, the default), where sockets hear and never answer (silent), or
// where the stand-in classification server answers every lookup
// (answering); posts the messages as the mail plug-in does (default 50 at
// 5 a second, 100 kB each; a rate of 0 posts them all at once), and
// meanwhile asks the application for a property of its window every 20 ms.
// Prints the answer times' median, 95th percentile and maximum, and how
// long the verdicts took.
//
// Run it in a session of its own, for instance a 500-message burst:
//   tests/support/session.sh build/default/bench/verdict_latency answering 500 0
#include "QVServiceInfo.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString kApplication = QStringLiteral("org.quorvane.Quorvane");

QString coreLog() {
    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Quorvane/Logs/QVCore.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

template <typename Condition>
bool waitFor(Condition condition, int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString mode = arguments.size() > 1 ? arguments[1] : QStringLiteral("absent");
    const bool updating = mode == u"update";
    const bool silent = updating || mode == u"silent";
    const bool answering = mode == u"answering";
    const int messages = arguments.size() > 2 ? arguments[2].toInt() : 50;
    const int perSecond = arguments.size() > 3 ? std::max(0, arguments[3].toInt()) : 5;

    const QString address = QStringLiteral("127.0.7.%1").arg(20 + getpid() % 200);
    // Silent: the datagrams are heard and connections taken, and nothing is
    // ever answered, as with servers whose replies are lost on the way.
    QUdpSocket hearing;
    QTcpServer listening;
    if (silent && (!hearing.bind(QHostAddress(address), 2409) ||
                   !listening.listen(QHostAddress(address), 2409))) {
        std::fprintf(stderr, "cannot bind %s:2409\n", qPrintable(address));
        return 1;
    }

    // Answering: the stand-in server knows the application's credential
    // (no account yet: user 0) and answers each lookup; its lines are read
    // and dropped.
    QProcess server;
    QString serverOutput;
    if (answering) {
        QObject::connect(&server, &QProcess::readyReadStandardOutput, [&] {
            if (!serverOutput.contains(QStringLiteral("listening on")))
                serverOutput += QString::fromUtf8(server.readAllStandardOutput());
            else
                server.readAllStandardOutput();
        });
        server.start(
            QStringLiteral(QV_CLASSIFICATION_SERVER_PATH),
            {QStringLiteral("--address"), address, QStringLiteral("--port"), QStringLiteral("2409"),
             QStringLiteral("--credential"), QStringLiteral("10:0:") + QVServiceInfo::machineID()});
        if (!server.waitForStarted(10000) ||
            !waitFor([&] { return serverOutput.contains(QStringLiteral("listening on")); },
                     30000)) {
            std::fprintf(stderr, "the classification server did not come up on %s\n",
                         qPrintable(address));
            return 1;
        }
    }

    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("Quorvane"));
    if (!QFile::copy(QStringLiteral(QV_APPLICATION_PATH), program) ||
        !QFile::copy(QStringLiteral(QV_ENGINE_LIBRARY_PATH),
                     folder.filePath(QStringLiteral("libqvse.so")))) {
        std::fprintf(stderr, "cannot copy the program\n");
        return 1;
    }
    {
        QSettings settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                               QStringLiteral("/Quorvane/Quorvane.conf"),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("QVBackendHost"), address);
        settings.setValue(QStringLiteral("QVCheckForUpdatesAtLaunch"), false);
        settings.setValue(QStringLiteral("QVSpamExtendedLogging"), false);
        settings.setValue(QStringLiteral("EmailAddress"), QStringLiteral("someone@example.org"));
    }
    QProcess quorvane;
    quorvane.setProcessChannelMode(QProcess::ForwardedChannels);
    quorvane.start(program, {QStringLiteral("--hidden"), QStringLiteral("-platform"),
                             QStringLiteral("offscreen")});
    auto bus = QDBusConnection::sessionBus();
    if (!quorvane.waitForStarted(10000) ||
        !waitFor([&] { return bus.interface()->isServiceRegistered(kApplication).value(); },
                 30000)) {
        std::fprintf(stderr, "the application did not come up\n");
        return 1;
    }

    QByteArray body;
    for (int line = 0; body.size() < 100 * 1024; ++line)
        body += "Line " + QByteArray::number(line) +
                " of a long offer: visit http://offers.example/item/" +
                QByteArray::number(line % 97) + " for a discount on everything today only.\r\n";
    const auto post = [&](int index) {
        const QString id = QStringLiteral("<%1@latency.example>").arg(index);
        const QString sender = QStringLiteral("sender%1@latency.example").arg(index);
        const QByteArray message = "From: " + sender.toUtf8() + "\r\nSubject: offer " +
                                   QByteArray::number(index) + "\r\n\r\n" + body;
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/quorvane/Distributed"), QStringLiteral("org.quorvane.Distributed"),
            QStringLiteral("QV_ADD_MESSAGE"));
        signal << QVariantMap{{QStringLiteral("Message"), message},
                              {QStringLiteral("MessageID"), id},
                              {QStringLiteral("Address"), sender},
                              {QStringLiteral("Domain"), sender.section(u'@', 1)}};
        bus.send(signal);
    };
    auto ask = QDBusMessage::createMethodCall(
        kApplication, QStringLiteral("/org/quorvane/Quorvane"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QStringLiteral("org.quorvane.Quorvane.MainWindow") << QStringLiteral("Visible");
    const auto judged = [] { return int(coreLog().count(QStringLiteral("*** DETECTED "))); };

    int posted = 0;
    // The other process's update: the lock file, then the library replaced
    // under it, then the lock gone.
    const QString lockPath = folder.filePath(QStringLiteral("update.lock"));
    int lock = -1;
    qint64 updateStarted = -1, updateEnded = -1;
    const auto stepUpdate = [&](qint64 now) {
        if (!updating || updateEnded >= 0) return;
        if (lock < 0 && posted >= messages / 3) {
            lock = ::open(qPrintable(lockPath), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            struct ::flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            ::fcntl(lock, F_OFD_SETLK, &whole);
            updateStarted = now;
        } else if (lock >= 0 && now - updateStarted >= 2000) {
            const QString incoming = folder.filePath(QStringLiteral("incoming"));
            QFile::copy(QStringLiteral(QV_ENGINE_LIBRARY_PATH), incoming);
            ::rename(qPrintable(incoming),
                     qPrintable(folder.filePath(QStringLiteral("libqvse.so"))));
            ::unlink(qPrintable(lockPath));
            ::close(lock);
            updateEnded = now;
        }
    };

    std::vector<double> answers;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    const qint64 interval = perSecond > 0 ? 1000 / perSecond : 0;
    // Until every verdict is given (or a minute has passed), a call every 20 ms.
    while (clock.elapsed() < 60'000) {
        while (posted < messages && clock.elapsed() >= posted * interval) post(posted++);
        stepUpdate(clock.elapsed());
        QElapsedTimer call;
        call.start();
        const QDBusMessage reply = bus.call(ask, QDBus::Block, 25'000);
        answers.push_back(double(call.nsecsElapsed()) / 1e6);
        failed += reply.type() != QDBusMessage::ReplyMessage;
        if (posted == messages && judged() >= messages) break;
        QThread::msleep(20);
    }
    const qint64 allJudged = clock.elapsed();

    if (updating)
        std::printf("engine update from %lld ms to %lld ms (lock held), %lld lookups held for it\n",
                    static_cast<long long>(updateStarted), static_cast<long long>(updateEnded),
                    static_cast<long long>(coreLog().count(
                        QStringLiteral("The engine is being updated: lookup held"))));
    std::printf("servers %s, %d messages of %lld kB at %d a second: %d verdicts in %lld ms\n",
                qPrintable(mode), messages, static_cast<long long>(body.size() / 1024), perSecond,
                judged(), static_cast<long long>(allJudged));
    std::printf(
        "bus call answered: median %.1f ms, 95th percentile %.1f ms, max %.1f ms (%zu calls, %d "
        "failed)\n",
        percentile(answers, 0.5), percentile(answers, 0.95), percentile(answers, 1.0),
        answers.size(), failed);
    const QString log = coreLog();
    std::printf(
        "lookups failed: %lld (deadline %lld, servers exhausted %lld, no servers %lld)\n",
        static_cast<long long>(log.count(QStringLiteral("Lookup failed with error"))),
        static_cast<long long>(log.count(QStringLiteral("Lookup failed with error: 40000\n"))),
        static_cast<long long>(log.count(QStringLiteral("Lookup failed with error: 40002\n"))),
        static_cast<long long>(log.count(QStringLiteral("Lookup failed with error: 40001\n"))));
    ::kill(static_cast<pid_t>(quorvane.processId()), SIGTERM);
    quorvane.waitForFinished(20000);
    if (answering) {
        server.terminate();
        server.waitForFinished(10000);
    }
    return 0;
}
