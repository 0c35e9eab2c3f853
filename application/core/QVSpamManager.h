// The application's one owner of the engine and of the user's three lists.
// It answers the plug-in's question (is this message spam) from the allow
// list, the block list, the language choices and the engine's score, and
// reports and revokes messages to the classification servers.
//
// The manager, its lists and its notification handler always exist; the
// engine is optional. When it cannot be started the lists still decide,
// engine work fails with a log line and the start is tried again at the
// next engine use, at most once a minute.
#pragma once

#include "QVEngineAPI.h"
#include "QVLanguageList.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVDistributedNotificationCenter;
class QVHeldRequests;
class QVMailList;
class QVSpamNotificationHandler;

class QVSpamManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVSpamManager)

public:
    // Made on first use with the gateway's engine, the program's folder as
    // the engine directory and the session bus; main thread only.
    static QVSpamManager *sharedInstance();
    // The shared instance when one exists; never makes one.
    static QVSpamManager *existingInstance();
    // Destroys the shared instance, which shuts the engine down.
    static void shutDown();
    // The application is quitting: the shared instance drops the requests
    // still waiting (but for list additions, which it makes) and takes no
    // more, so that nothing starts meanwhile.
    static void stopTakingRequests();

    // The deadline of a verdict's lookup, which runs on the engine's network thread.
    static constexpr std::chrono::milliseconds kLookupDeadline{5000};
    // The deadline of a report or revoke: long enough for a retry on a
    // second server, short enough that quitting never waits long for one.
    static constexpr std::chrono::milliseconds kRequestDeadline{1500};
    // Reports, revokes and verdict lookups sent (or held for an engine
    // update) and not yet ended, at most; each holds its message until the
    // server answered.
    static constexpr qsizetype kMaximumRequestsInFlight = 32;
    // The identity kind of the account's user number in the credential.
    static constexpr uint32_t kUserIdentityKind = 10;

    QVSpamManager(std::unique_ptr<QVEngineAPI> engine, QString engineDirectory, QString backendHost,
                  QVDistributedNotificationCenter *center, QObject *parent = nullptr);
    // Drops the requests not yet handled (list additions are made) and the
    // work held for an engine update, untried; waits (at most a little
    // longer than kRequestDeadline, whatever the servers do) for the
    // reports, revokes and lookups in flight, then shuts the engine down. A
    // lookup that outlasts the wait is left to the engine, which then stays
    // up. Entries added before the lists were read are kept for the next
    // start.
    ~QVSpamManager() override;

    // The lists' files are read off the main thread; until they are in the
    // lists hold only the entries added meanwhile, and verdicts wait.
    bool listsLoaded() const { return listsLoaded_; }
    QVMailList *blackList() const { return blackList_; }
    QVMailList *whiteList() const { return whiteList_; }
    QVLanguageList &languageList() const { return *languageList_; }
    QVSpamNotificationHandler *notificationHandler() const { return notificationHandler_; }

    bool isEngineRunning() const { return engineRunning_; }
    // How long a failed engine start keeps the next one from being tried
    // (a minute).
    void setEngineRetryIntervalForTesting(std::chrono::milliseconds interval);

    // The account's user number (0 when there is none) and the machine
    // identifier: the credential of every network request.
    qint64 userIDIdentity() const;
    QString secretKey() const;

    // The verdict: allow list, block list, then the engine. Nothing waits
    // for the servers: the lists decide at once; otherwise the message is
    // bound and prepared here, the engine looks it up on its network
    // thread, and `completion` gets the verdict on the main thread once the
    // lookup ended (at once when the lists decide or the engine cannot be
    // asked). A lookup still running when the manager goes may never
    // complete.
    using VerdictCompletion = std::function<void(bool spam)>;
    void determineSpamForMessageData(const QByteArray &message, const QString &messageID, const QString &address,
                                     const QString &domain, VerdictCompletion completion);

    // The same road, waited for (up to a little past kLookupDeadline) by
    // callers without an event loop of their own; the application never
    // waits. isSpam... gives the verdict; getSpamProbability... the
    // engine's judgement alone: each out pointer may be null, and usage
    // receives the user's choice for the message's language.
    bool isSpamForMessageData(const QByteArray &message, const QString &messageID, const QString &address,
                              const QString &domain);
    bool getSpamProbabilityForData(const QByteArray &message, uint32_t *score, bool *whitelisted, bool *blacklisted,
                                   QVLanguageUsage *languageUsageType);

    // How a report or revoke ended: QVSE_OK when the server learned it,
    // else the engine's status. Called once, on the main thread.
    using RequestCompletion = std::function<void(uint32_t status)>;
    // Sends the report or revoke without waiting for the server; false, with
    // a log line, when it could not be sent (completion is then never
    // called). While the engine is being updated it is held, in order with
    // the verdicts' lookups, and sent once the update is over; a failure
    // then is told through the completion.
    bool reportSpamForData(const QByteArray &message, RequestCompletion completion = {});
    bool revokeSpamForData(const QByteArray &message, RequestCompletion completion = {});
    // Main thread: the engine ended some asynchronous requests.
    static void collectCompletedRequests();
    // Main thread: an engine update is over; the work held for it goes.
    static void sendHeldRequests();
    // Reports, revokes and verdict lookups sent, or held for an engine
    // update, and not yet ended.
    qsizetype requestsInFlight() const;
    // How long one pass over the ended requests may take before the event
    // loop gets its turn again.
    static constexpr std::chrono::milliseconds kFinishingSlice{10};

signals:
    // An asynchronous report or revoke ended with this engine status.
    void networkRequestCompleted(const QString &request, uint32_t status);
    // The lists' files are in (and any damaged one set aside).
    void listsDidLoad();
    // Work held for an engine update went ahead: requestsInFlight may have
    // fallen.
    void heldRequestsSent();

private:
    enum class Request { Report, Revoke };
    struct InFlightRequest;
    // What the engine made of a message, once its lookup ended.
    struct Classification {
        bool classified = false;
        uint32_t score = 0;
        bool whitelisted = false;
        bool blacklisted = false;
        std::optional<QVLanguageUsage> usage;
    };
    using ClassificationCompletion = std::function<void(const Classification &)>;

    // The lists' verdict, when they decide.
    std::optional<bool> listVerdict(const QString &messageID, const QString &address, const QString &domain) const;
    // The verdict from the engine's answer.
    static bool engineVerdict(const Classification &classification);
    // Classification and language of a message whose lookup ended; the
    // handle is the message's context cell.
    Classification classify(void *handle);
    // Binds, authenticates and prepares the message, then sends the lookup
    // without waiting for it. Completion runs once the lookup ended, or at
    // once when it could not be sent; while the engine is being updated the
    // message is held first.
    void sendLookup(const QByteArray &message, ClassificationCompletion completion);
    // One try of the lookup: false, having done nothing, when the engine
    // refused it for an update; else completion has run or is in flight.
    bool tryLookup(const QByteArray &message, ClassificationCompletion &completion);

    // Reads the lists' files on a worker thread.
    void readLists();
    // Takes the lists' contents once the worker has read them, then gives
    // the verdicts that waited for them.
    void adoptLists();

    bool startEngine();
    // Starts the engine unless it runs or was tried within the last minute.
    bool ensureEngine();
    bool sendRequest(Request request, const QByteArray &message, RequestCompletion completion);
    // One try of a report or revoke: nothing when the engine refused it for
    // an update (nothing done), else QVSE_OK once sent (completion is then
    // in flight) or the code of the step that failed.
    std::optional<uint32_t> trySendRequest(Request request, const QByteArray &message, RequestCompletion &completion);
    // Takes the statuses the engine delivered, then ends the requests that
    // have one, in order, a slice's worth per pass.
    void finishRequests();
    void takeDeliveredStatuses();
    // Polls the requests in flight until `done` holds or the lookup's
    // deadline (with a margin) passed.
    void waitUntil(const std::function<bool()> &done);
    // At shut-down: waits for the requests in flight, then ends them.
    void drainRequests();

    std::unique_ptr<QVEngineAPI> engine_;
    const QString engineDirectory_;
    const QString backendHost_;
    bool engineRunning_ = false;
    std::chrono::milliseconds engineRetryInterval_{std::chrono::minutes(1)};
    QElapsedTimer lastStartAttempt_;

    struct ListsRead;
    std::shared_ptr<ListsRead> listsRead_;
    bool listsLoaded_ = false;
    std::vector<std::function<void()>> verdictsWaitingForLists_;
    QVMailList *blackList_;
    QVMailList *whiteList_;
    std::unique_ptr<QVLanguageList> languageList_;
    QVSpamNotificationHandler *notificationHandler_;
    std::vector<std::unique_ptr<InFlightRequest>> inFlight_;
    // What an engine update kept from being sent, in order.
    QVHeldRequests *held_;
    // Retries the destruction of contexts the engine still held.
    QTimer *finishTimer_;
    // Set while a pass over the ended requests waits for the event loop.
    bool finishingScheduled_ = false;
};
