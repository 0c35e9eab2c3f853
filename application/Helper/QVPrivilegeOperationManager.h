// The application's one road to work that needs administrator rights:
// installing or removing the Mail plug-in and installing an update. The work
// is done by the helper program Quorvane-Helper, started as root through
// pkexec (polkit asks for an administrator's password) and reached only
// through the channel handed to it as its standard input (QVHelperChannel).
// The helper ends with its channel; the next request starts it, and asks,
// again.
//
// Nothing here blocks: the password dialog, the helper's work and its exit
// are all waited for in the event loop, and each request ends with one call
// of its completion, carrying what the window can tell the user. One request
// at a time: a request made meanwhile is refused (busyChanged lets windows
// disable the buttons that start one).
#pragma once

#include "QVHelperChannel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class QProcess;
class QSocketNotifier;

// How a helper request ended.
struct QVHelperResult {
    enum class Status {
        Done,
        // The helper ran and did not carry the action out; reason is its
        // own message.
        Refused,
        // The user dismissed the password dialog.
        Cancelled,
        // No polkit authentication agent runs to ask for the password.
        NoAgent,
        // polkit does not let this user run the helper.
        NotAuthorized,
        // The helper program could be changed by an account other than
        // root's: it is not started.
        UntrustedInstall,
        // Another request is under way.
        Busy,
        // The helper could not be started, stopped without an answer or
        // did not answer in time.
        Failed,
    };
    Status status = Status::Failed;
    // For the user; empty only when done.
    QString reason;

    bool done() const { return status == Status::Done; }
};

class QVPrivilegeOperationManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVPrivilegeOperationManager)

public:
    // Called once per request, from the event loop, never from within the
    // call that made the request; not at all when its context is gone.
    using Completion = std::function<void(const QVHelperResult &)>;

    static QVPrivilegeOperationManager &sharedManager();
    ~QVPrivilegeOperationManager() override;

    // Starts the helper `label` of the main bundle through the launcher,
    // its standard input the far end of a fresh channel; false with the
    // reason when it is not started.
    bool submitJobWithLabel(const QString &label, QVHelperResult *refusal);
    // Waits (in the event loop) for the started helper to say it is ready.
    void connectServiceWithLabel(const QString &label);

    // ACTION_INSTALL_MAIL_PLUGIN or ACTION_UNINSTALL_MAIL_PLUGIN with the
    // plug-in bundle inside the application and the user's Library folder.
    void performActionOnHelperTool(const QString &action, const QString &sourcePath, const QString &libraryPath,
                                   QObject *context, Completion done);
    // ACTION_INSTALL_UPDATE: the unpacked bundle over the running one.
    void performInstallUpdateWithUpdatePath(const QString &updatePath, const QString &installPath, QObject *context,
                                            Completion done);

    // A helper has said it is ready and has not ended.
    bool isConnected() const;
    // A request is in progress.
    bool isBusy() const { return pending_.has_value(); }
    // Ends the connection (and any request under way, which ends as
    // failed); the helper exits and the next request starts it again.
    void releaseConnection();
    // Launchers and helpers still on their way out, not yet collected.
    int leavingProcesses() const { return leaving_; }

    // The program that starts the helper with root rights (pkexec);
    // tests start it directly with an empty launcher.
    void setLauncherForTesting(const QStringList &launcher);
    // The helper program to start; empty returns to the main bundle's.
    void setHelperPathForTesting(const QString &path);
    // How long to wait for the helper to connect (milliseconds).
    void setConnectTimeoutForTesting(int milliseconds);

Q_SIGNALS:
    void busyChanged(bool busy);

private:
    enum class State {
        Idle,  // no helper
        Starting,  // launched, waiting for its first message (the password)
        Ready,  // the helper waits for a request
        Working,  // a request is with the helper
    };
    struct Pending {
        QVariantMap request;
        QPointer<QObject> context;
        bool hasContext = false;
        Completion done;
        quint64 serial = 0;
    };

    QVPrivilegeOperationManager();
    void perform(QVariantMap request, QObject *context, Completion done);
    void send();
    void onReadable();
    void takeReply(const QVariantMap &message);
    void onLauncherFinished(int exitCode);
    void onDeadline();
    void finish(QVHelperResult result);
    // The reason a launcher that ended without a helper gives.
    QVHelperResult launcherFailure(int exitCode) const;
    // Closes the channel and lets the process go, collected when it ends.
    void dismiss();
    void dropNotifier();
    uid_t helperAccount() const;

    QStringList launcher_;
    QString helperPathForTesting_;
    int connectTimeout_ = 5 * 60 * 1000;
    State state_ = State::Idle;
    QVHelperChannel channel_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QProcess *process_ = nullptr;  // the launcher, which becomes the helper
    QByteArray errorOutput_;  // the launcher's complaints, its last few
    QTimer deadline_;
    std::optional<Pending> pending_;
    quint64 serial_ = 0;
    int leaving_ = 0;
};
