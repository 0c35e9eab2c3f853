#include "QVPrivilegeOperationManager.h"

#include "QVHelperProtocol.h"
#include "QVInstallOwnership.h"
#include "QVMainBundle.h"

#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

using namespace QVHelperProtocol;

namespace {

// By absolute path: no PATH lookup decides what runs as root.
constexpr char kLauncher[] = "/usr/bin/pkexec";
// The helper may copy a whole application bundle.
constexpr int kRequestTimeout = 10 * 60 * 1000;
// A helper whose channel is closed ends at once; one that does not is
// asked to, then made to.
constexpr int kLeaveGrace = 5000;
constexpr qsizetype kMaxErrorOutput = 4096;

void systemLog(const QString &message)
{
    syslog(LOG_NOTICE, "%s", message.toUtf8().constData());
}

// The last non-empty line of what the launcher said.
QString lastLine(const QByteArray &output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return QString::fromLocal8Bit(lines.isEmpty() ? QByteArray() : lines.constLast().trimmed());
}

}  // namespace

QVPrivilegeOperationManager &QVPrivilegeOperationManager::sharedManager()
{
    static auto *manager = new QVPrivilegeOperationManager;
    return *manager;
}

QVPrivilegeOperationManager::QVPrivilegeOperationManager() : launcher_{QString::fromLatin1(kLauncher)}
{
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &QVPrivilegeOperationManager::onDeadline);
}

QVPrivilegeOperationManager::~QVPrivilegeOperationManager()
{
    dismiss();
}

uid_t QVPrivilegeOperationManager::helperAccount() const
{
    // pkexec runs the helper as root; a launcher of the tests runs it as
    // this process's own account.
    return launcher_ == QStringList{QString::fromLatin1(kLauncher)} ? 0 : ::geteuid();
}

bool QVPrivilegeOperationManager::submitJobWithLabel(const QString &label, QVHelperResult *refusal)
{
    dismiss();
    const QString named = helperPathForTesting_.isEmpty()
        ? QVMainBundle::contentsPath() + QStringLiteral("/Library/LaunchServices/") + label
        : helperPathForTesting_;
    // What is examined is what runs: its real path, no link on the way.
    const QString program = QFileInfo(named).canonicalFilePath();
    if (program.isEmpty()) {
        systemLog(QStringLiteral("Couldn't submit job with label: \"%1\" Error: %2 is missing").arg(label, named));
        *refusal = {QVHelperResult::Status::Failed, tr("The helper %1 is missing; install Quorvane again.").arg(named)};
        return false;
    }
    // Whoever can rewrite the program, or move any folder above it, would
    // have it run as root at the next request the user authorises.
    const QString untrusted = QVInstallOwnership::untrustedReason(program, helperAccount());
    if (!untrusted.isEmpty()) {
        systemLog(QStringLiteral("Couldn't submit job with label: \"%1\" Error: %2").arg(label, untrusted));
        *refusal = {QVHelperResult::Status::UntrustedInstall,
                    tr("Quorvane's administrator helper was not started, because other accounts could change "
                       "it: %1 %2")
                        .arg(untrusted, QVInstallOwnership::advice())};
        return false;
    }
    int ends[2];
    if (!QVHelperChannel::makePair(ends)) {
        const int error = errno;
        systemLog(QStringLiteral("Couldn't submit job with label: \"%1\" Error: %2")
                      .arg(label, QString::fromLocal8Bit(std::strerror(error))));
        *refusal = {QVHelperResult::Status::Failed,
                    tr("The helper could not be started: %1.").arg(QString::fromLocal8Bit(std::strerror(error)))};
        return false;
    }
    QVHelperChannel far(ends[1]);
    channel_ = QVHelperChannel(ends[0]);
    // Only the process started here may write to this end: pkexec becomes
    // the helper in that same process.
    if (!channel_.stampWriters()) {
        const int error = errno;
        channel_.close();
        *refusal = {QVHelperResult::Status::Failed,
                    tr("The helper could not be started: %1.").arg(QString::fromLocal8Bit(std::strerror(error)))};
        return false;
    }
    errorOutput_.clear();
    process_ = new QProcess(this);
    process_->setProgram(launcher_.isEmpty() ? program : launcher_.constFirst());
    process_->setArguments(launcher_.isEmpty() ? QStringList() : launcher_.mid(1) << program);
    // The helper's log lines go where ours go; what the launcher says is
    // kept to tell the user why it gave up.
    process_->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process_->setInputChannelMode(QProcess::ForwardedInputChannel);
    process_->setChildProcessModifier([fd = far.descriptor()] {
        // In the child, before exec: only async-signal-safe calls. dup2 of
        // a descriptor onto itself keeps its close-on-exec.
        if (fd == STDIN_FILENO)
            ::fcntl(fd, F_SETFD, 0);
        else
            ::dup2(fd, STDIN_FILENO);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP)
                ::signal(signal, SIG_DFL);
        }
    });
    connect(process_, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray output = process_->readAllStandardError();
        std::fwrite(output.constData(), 1, size_t(output.size()), stderr);
        errorOutput_ = (errorOutput_ + output).right(kMaxErrorOutput);
    });
    connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        onLauncherFinished(status == QProcess::NormalExit ? exitCode : -1);
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            errorOutput_ = process_->errorString().toLocal8Bit();
            onLauncherFinished(-1);
        }
    });
    process_->start();
    if (process_->state() == QProcess::NotRunning) {
        *refusal = {QVHelperResult::Status::Failed,
                    tr("The helper could not be started: %1.").arg(process_->errorString())};
        dismiss();
        return false;
    }
    channel_.acceptOnlyFrom(pid_t(process_->processId()));
    return true;
}

void QVPrivilegeOperationManager::connectServiceWithLabel(const QString &label)
{
    Q_UNUSED(label);
    if (!process_ || !channel_.isOpen())
        return;
    // pkexec shows its password dialog meanwhile; the helper speaks once it
    // is allowed to run.
    state_ = State::Starting;
    notifier_ = std::make_unique<QSocketNotifier>(channel_.descriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QVPrivilegeOperationManager::onReadable);
    deadline_.start(connectTimeout_);
}

void QVPrivilegeOperationManager::perform(QVariantMap request, QObject *context, Completion done)
{
    if (pending_) {
        systemLog(QStringLiteral("Refused a helper request: another one is in progress."));
        const QPointer<QObject> guard(context);
        QTimer::singleShot(0, this, [guard, hasContext = context != nullptr, done = std::move(done)] {
            if (!hasContext || guard)
                done({QVHelperResult::Status::Busy,
                      tr("Another administrator's request is under way; try again when it has ended.")});
        });
        return;
    }
    pending_ = Pending{std::move(request), context, context != nullptr, std::move(done), ++serial_};
    Q_EMIT busyChanged(true);
    if (state_ == State::Ready && (!process_ || process_->state() == QProcess::NotRunning)) {
        systemLog(QStringLiteral("XPC connection invalid, releasing."));
        dismiss();
    }
    if (state_ == State::Ready) {
        send();
        return;
    }
    QVHelperResult refusal;
    const QString label = QString::fromLatin1(kHelperLabel);
    if (!submitJobWithLabel(label, &refusal)) {
        QTimer::singleShot(0, this, [this, refusal, serial = serial_] {
            if (pending_ && pending_->serial == serial)
                finish(refusal);
        });
        return;
    }
    connectServiceWithLabel(label);
}

void QVPrivilegeOperationManager::send()
{
    if (!channel_.send(pending_->request)) {
        systemLog(QStringLiteral("Unexpected XPC connection error."));
        dismiss();
        finish({QVHelperResult::Status::Failed, tr("The helper stopped before it got the request.")});
        return;
    }
    state_ = State::Working;
    deadline_.start(kRequestTimeout);
}

void QVPrivilegeOperationManager::onReadable()
{
    QVariantMap message;
    const auto progress = channel_.readAvailable(&message);
    if (progress == QVHelperChannel::Progress::Pending)
        return;
    if (progress == QVHelperChannel::Progress::Failed) {
        dropNotifier();
        if (state_ == State::Starting && process_ && process_->state() != QProcess::NotRunning) {
            // A launcher that gave up closes the channel as it exits: its
            // exit status says why.
            deadline_.start(kLeaveGrace);
            return;
        }
        const bool working = state_ == State::Working;
        const int status = process_ ? process_->exitCode() : -1;
        dismiss();
        if (pending_) {
            finish(working ? QVHelperResult{QVHelperResult::Status::Failed, tr("The helper stopped without an answer.")}
                           : launcherFailure(status));
        }
        return;
    }
    if (state_ == State::Starting) {
        if (message.value(QLatin1String(kReadyKey)).toBool()) {
            deadline_.stop();
            state_ = State::Ready;
            send();
            return;
        }
        // The helper refused to serve, and said why.
        const QString why = message.value(QLatin1String(kMessageKey)).toString();
        systemLog(QStringLiteral("Couldn't connect to the service: %1").arg(why));
        dismiss();
        finish({QVHelperResult::Status::Failed, why.isEmpty() ? tr("The helper refused to start.") : why});
        return;
    }
    if (state_ != State::Working) {
        // Nothing was asked: a helper that speaks out of turn is dropped.
        systemLog(QStringLiteral("Unexpected XPC connection event."));
        dismiss();
        return;
    }
    deadline_.stop();
    state_ = State::Ready;
    takeReply(message);
}

void QVPrivilegeOperationManager::takeReply(const QVariantMap &message)
{
    const QVariant result = message.value(QLatin1String(kResultKey));
    if (result.userType() == QMetaType::Bool && result.toBool()) {
        finish({QVHelperResult::Status::Done, QString()});
        return;
    }
    const QString why = message.value(QLatin1String(kMessageKey)).toString();
    finish({QVHelperResult::Status::Refused,
            why.isEmpty() ? tr("The helper did not carry the action out; the system log says why.") : why});
}

void QVPrivilegeOperationManager::onLauncherFinished(int exitCode)
{
    if (state_ == State::Idle)
        return;
    const State state = state_;
    // What it said before it ended still counts: a reply, or why it refused.
    QVariantMap message;
    const bool spoke = channel_.readAvailable(&message) == QVHelperChannel::Progress::Message;
    if (spoke && state == State::Working) {
        dismiss();
        takeReply(message);
        return;
    }
    const bool said = spoke && state == State::Starting && !message.value(QLatin1String(kReadyKey)).toBool();
    const QString why = message.value(QLatin1String(kMessageKey)).toString();
    dismiss();
    if (!pending_)
        return;
    if (state == State::Starting && !(said && !why.isEmpty())) {
        systemLog(QStringLiteral("Failed to create AuthorizationRef, return code %1").arg(exitCode));
        finish(launcherFailure(exitCode));
    } else {
        systemLog(QStringLiteral("XPC connection invalid, releasing."));
        finish({QVHelperResult::Status::Failed, said ? why : tr("The helper stopped without an answer.")});
    }
}

QVHelperResult QVPrivilegeOperationManager::launcherFailure(int exitCode) const
{
    // pkexec answers 126 when the dialog was dismissed, 127 when the user
    // is not authorised or no agent could ask.
    if (exitCode == 126)
        return {QVHelperResult::Status::Cancelled,
                tr("The administrator's password was not given, so nothing was changed.")};
    if (exitCode == 127 && errorOutput_.contains("No authentication agent"))
        return {QVHelperResult::Status::NoAgent,
                tr("No authentication agent runs in this session to ask for the administrator's password. Start "
                   "your desktop's polkit authentication agent, then try again.")};
    if (exitCode == 127 && errorOutput_.contains("Not authorized"))
        return {QVHelperResult::Status::NotAuthorized,
                tr("The system's policy does not let this account make this change as administrator.")};
    const QString said = lastLine(errorOutput_);
    return {QVHelperResult::Status::Failed,
            said.isEmpty() ? tr("The helper could not be started (exit status %1).").arg(exitCode)
                           : tr("The helper could not be started: %1").arg(said)};
}

void QVPrivilegeOperationManager::onDeadline()
{
    const State state = state_;
    dismiss();
    if (!pending_)
        return;
    if (state == State::Starting) {
        systemLog(QStringLiteral("Couldn't connect to the service \"%1\".").arg(QLatin1String(kHelperLabel)));
        finish({QVHelperResult::Status::Failed, tr("The helper did not start in time.")});
    } else {
        systemLog(QStringLiteral("Unexpected XPC connection error."));
        finish({QVHelperResult::Status::Failed, tr("The helper did not answer in time.")});
    }
}

void QVPrivilegeOperationManager::finish(QVHelperResult result)
{
    if (!pending_)
        return;
    Pending ended = std::move(*pending_);
    pending_.reset();
    Q_EMIT busyChanged(false);
    // The completion may make the next request at once.
    if (!ended.hasContext || ended.context)
        ended.done(result);
}

bool QVPrivilegeOperationManager::isConnected() const
{
    return (state_ == State::Ready || state_ == State::Working) && channel_.isOpen() && process_
        && process_->state() == QProcess::Running;
}

void QVPrivilegeOperationManager::dismiss()
{
    deadline_.stop();
    dropNotifier();
    // Without its channel the helper ends by itself.
    channel_.close();
    state_ = State::Idle;
    QProcess *process = std::exchange(process_, nullptr);
    if (!process)
        return;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Collected whenever it ends, never waited for here.
    ++leaving_;
    connect(process, &QProcess::readyReadStandardError, process, [process] { process->readAllStandardError(); });
    connect(process, &QProcess::finished, this, [this, process] {
        --leaving_;
        process->deleteLater();
    });
    QTimer::singleShot(kLeaveGrace, process, &QProcess::terminate);
    QTimer::singleShot(2 * kLeaveGrace, process, &QProcess::kill);
}

void QVPrivilegeOperationManager::dropNotifier()
{
    // Its descriptor may be closed already: off before anything polls it.
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater();
    }
}

void QVPrivilegeOperationManager::releaseConnection()
{
    dismiss();
    finish({QVHelperResult::Status::Failed, tr("The request was abandoned.")});
}

void QVPrivilegeOperationManager::performActionOnHelperTool(const QString &action, const QString &sourcePath,
                                                            const QString &libraryPath, QObject *context,
                                                            Completion done)
{
    perform({{QLatin1String(kActionKey), action},
             {QLatin1String(kSourcePathKey), sourcePath},
             {QLatin1String(kLibraryPathKey), libraryPath}},
            context, std::move(done));
}

void QVPrivilegeOperationManager::performInstallUpdateWithUpdatePath(const QString &updatePath,
                                                                     const QString &installPath, QObject *context,
                                                                     Completion done)
{
    perform({{QLatin1String(kActionKey), QLatin1String(kActionInstallUpdate)},
             {QLatin1String(kUpdatePathKey), updatePath},
             {QLatin1String(kInstallPathKey), installPath}},
            context, std::move(done));
}

void QVPrivilegeOperationManager::setLauncherForTesting(const QStringList &launcher)
{
    launcher_ = launcher;
}

void QVPrivilegeOperationManager::setHelperPathForTesting(const QString &path)
{
    helperPathForTesting_ = path;
}

void QVPrivilegeOperationManager::setConnectTimeoutForTesting(int milliseconds)
{
    connectTimeout_ = milliseconds;
}
