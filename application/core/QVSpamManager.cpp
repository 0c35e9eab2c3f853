#include "QVSpamManager.h"

#include "QVDistributedNotificationCenter.h"
#include "QVHeldRequests.h"
#include "QVLanguageList.h"
#include "QVLogger.h"
#include "QVMailList.h"
#include "QVMainBundle.h"
#include "QVServiceInfo.h"
#include "QVSpamNotificationHandler.h"
#include "QVSpamSetttings.h"
#include "QVStringAdditions.h"
#include "QVUserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constexpr unsigned long kBusyContextPauseMs = 200;

// What language_classified reported for one message: the message is mostly
// in the language with the most matched words.
struct LanguageGuess {
    QString code;
    uint32_t matched = 0;
};

// The handle of one message's engine calls: a fresh 8-byte heap cell per
// query, so that no two messages ever share a handle. The engine never
// looks inside; language_classified keeps its guess here.
struct ContextCell {
    std::unique_ptr<LanguageGuess> language;
};
static_assert(sizeof(ContextCell) == 8);

// Read from engine threads, so kept apart from the settings object.
std::atomic<bool> extendedLogging{true};
QPointer<QVSpamManager> liveManager;

// Statuses of asynchronous requests, from the engine's network thread to the
// main thread (which owns the cells).
std::mutex completedMutex;
std::vector<std::pair<const void *, uint32_t>> completedRequests;
// Cleared once the manager stopped waiting: a lookup the engine still runs
// after the quit must not reach an application on its way out.
bool completionsWanted = false;

QString handleText(const void *context)
{
    return QString::number(reinterpret_cast<quintptr>(context), 16);
}

QString wide(const wchar_t *text, size_t length)
{
    return QVAdditions::stringWithUTF32String(text, length);
}

void engineTrace(uint32_t, const wchar_t *facility, size_t facilityLength, uint32_t indent, const wchar_t *text,
                 size_t textLength)
{
    if (!extendedLogging.load(std::memory_order_relaxed))
        return;
    QVLogCore(QStringLiteral("%1:%2%3"), wide(facility, facilityLength),
              QVAdditions::tabsStringWithIndentation(indent + 1), wide(text, textLength));
}

void engineContextTrace(void *context, uint32_t, const wchar_t *facility, size_t facilityLength, uint32_t indent,
                        const wchar_t *text, size_t textLength)
{
    if (!extendedLogging.load(std::memory_order_relaxed))
        return;
    QVLogCore(QStringLiteral("[%1] %2:%3%4"), handleText(context), wide(facility, facilityLength),
              QVAdditions::tabsStringWithIndentation(indent + 1), wide(text, textLength));
}

void engineTextStage(void *context, uint32_t, const wchar_t *text, size_t length)
{
    if (!extendedLogging.load(std::memory_order_relaxed))
        return;
    QVLogCore(QStringLiteral("[%1] %2"), handleText(context), wide(text, length));
}

// On the gateway's update monitor thread.
void engineUpdateCompleted()
{
    if (auto *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [] { QVSpamManager::sendHeldRequests(); }, Qt::QueuedConnection);
}

// The events the application does not use.
void engineNetworkTraffic(size_t, size_t) {}
void engineURIFound(void *, uint32_t, const wchar_t *, size_t) {}
void engineFingerprintGenerated(void *, const wchar_t *, size_t, const wchar_t *, size_t) {}
void engineLanguageEnumerated(const wchar_t *, size_t, uint32_t, uint32_t) {}

void engineLanguageClassified(void *context, const wchar_t *language, size_t length, uint32_t matched, uint32_t)
{
    // Runs inside the language call on the caller's thread, so the cell is
    // alive. The message is mostly in the language with the most matches.
    auto *cell = static_cast<ContextCell *>(context);
    if (!cell->language)
        cell->language = std::make_unique<LanguageGuess>(LanguageGuess{wide(language, length), matched});
    else if (matched > cell->language->matched)
        *cell->language = LanguageGuess{wide(language, length), matched};
}

// On the engine's network thread, after the engine let go of the context.
// The cell belongs to the main thread, which is only told.
void engineNetworkCompleted(void *context, uint32_t status)
{
    std::lock_guard lock(completedMutex);
    if (!completionsWanted)
        return;
    // One call collects every status delivered until it runs: a burst of
    // them costs the main thread one pass, not one per status.
    const bool collectionPending = !completedRequests.empty();
    completedRequests.emplace_back(context, status);
    if (collectionPending)
        return;
    if (auto *application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application, [] { QVSpamManager::collectCompletedRequests(); }, Qt::QueuedConnection);
    }
}

qvse_callbacks_t callbackTable()
{
    qvse_callbacks_t table{};
    table.size = sizeof(qvse_callbacks_t);
    table.trace = engineTrace;
    table.update_completed = engineUpdateCompleted;
    table.context_trace = engineContextTrace;
    table.network_completed = engineNetworkCompleted;
    table.network_traffic = engineNetworkTraffic;
    // Messages are bound from memory only, so stream_read stays empty.
    table.text_stage = engineTextStage;
    table.uri_found = engineURIFound;
    table.fingerprint_generated = engineFingerprintGenerated;
    table.language_enumerated = engineLanguageEnumerated;
    table.language_classified = engineLanguageClassified;
    return table;
}

// One engine context over a fresh cell, destroyed on every path unless a
// request in flight takes the cell over. The engine does not copy the
// message, so the bytes must outlive the context.
class EngineContext {
public:
    explicit EngineContext(QVEngineAPI &engine)
        : engine_(engine), cell_(std::make_unique<ContextCell>()), created_(engine_.createContext(cell_.get()))
    {
        // Refused at once while the engine is being updated (see QVHeldRequests).
        if (created_ != QVSE_OK && created_ != QVSE_E_IN_USE)
            QVLogCore(QCoreApplication::translate("QVSpamManager", "Couldn't create context with error: %1"), created_);
    }
    ~EngineContext()
    {
        // A context never made is not destroyed: while an update swaps the
        // engine that call would wait for it.
        if (!cell_ || created_ != QVSE_OK)
            return;
        // Only an asynchronous request holds a context after its call.
        while (engine_.destroyContext(cell_.get()) == QVSE_E_IN_USE)
            QThread::msleep(kBusyContextPauseMs);
    }
    EngineContext(const EngineContext &) = delete;
    EngineContext &operator=(const EngineContext &) = delete;

    void *handle() const { return cell_.get(); }
    // The engine is being updated: try again once it is over.
    bool refusedForUpdate() const { return created_ == QVSE_E_IN_USE; }
    QString languageCode() const { return cell_->language ? cell_->language->code : QString(); }
    // The cell and the duty to destroy its context.
    std::unique_ptr<ContextCell> release() { return std::move(cell_); }

    uint32_t bind(const QByteArray &message)
    {
        const uint32_t result = engine_.bindBuffer(handle(), message.constData(), static_cast<size_t>(message.size()));
        if (result != QVSE_OK)
            QVLogCore(QCoreApplication::translate("QVSpamManager", "Couldn't bind to Data. error: %1"), result);
        return result;
    }

    // The credential of every network request about the message.
    uint32_t authenticate(qint64 userID, const QString &secretKey)
    {
        return engine_.authenticate(handle(), QVSpamManager::kUserIdentityKind, static_cast<uint32_t>(userID),
                                    QVAdditions::UTF32String(secretKey));
    }

private:
    QVEngineAPI &engine_;
    std::unique_ptr<ContextCell> cell_;
    uint32_t created_;
};

QString yesNo(bool value)
{
    return value ? QStringLiteral("YES") : QStringLiteral("NO");
}

}  // namespace

// A request the engine works on (a verdict's lookup, a report, a revoke): its
// context stays alive, and with it the message bytes, until the engine
// delivered its status and let go of the context.
struct QVSpamManager::InFlightRequest {
    std::unique_ptr<ContextCell> cell;
    QByteArray message;
    // Runs once, on the main thread, with the delivered status, while the
    // context still holds what the servers answered.
    RequestCompletion completion;
    std::optional<uint32_t> status;
    bool completed = false;
};

// The lists' contents, from the worker that read them to the main thread.
struct QVSpamManager::ListsRead {
    // Set when the manager goes: the worker stops salvaging, so that a quit
    // does not wait for it.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::optional<std::pair<QVMailList::Contents, QVMailList::Contents>> contents;
};

QVSpamManager *QVSpamManager::sharedInstance()
{
    if (!liveManager) {
        const auto &defaults = QVUserDefaults::standardUserDefaults();
        new QVSpamManager(std::make_unique<QVGatewayEngine>(), QVMainBundle::executableFolder(),
                          defaults.stringForKey(kQVBackendHostKey), QVDistributedNotificationCenter::defaultCenter(),
                          QCoreApplication::instance());
    }
    return liveManager;
}

QVSpamManager *QVSpamManager::existingInstance()
{
    return liveManager;
}

void QVSpamManager::shutDown()
{
    delete liveManager.data();
}

void QVSpamManager::stopTakingRequests()
{
    if (liveManager)
        liveManager->notificationHandler_->dropPendingRequests();
}

void QVSpamManager::sendHeldRequests()
{
    if (liveManager)
        liveManager->held_->sendHeld();
}

QVSpamManager::QVSpamManager(std::unique_ptr<QVEngineAPI> engine, QString engineDirectory, QString backendHost,
                             QVDistributedNotificationCenter *center, QObject *parent)
    : QObject(parent),
      engine_(std::move(engine)),
      engineDirectory_(std::move(engineDirectory)),
      backendHost_(std::move(backendHost))
{
    liveManager = this;
    {
        std::lock_guard lock(completedMutex);
        completionsWanted = true;
    }
    auto &defaults = QVUserDefaults::standardUserDefaults();
    extendedLogging = QVSpamSetttings::sharedInstance().isExtenedLogging();
    connect(&defaults, &QVUserDefaults::changed, this, [](const QString &key) {
        if (key == QLatin1String(kQVSpamExtendedLoggingKey))
            extendedLogging = QVSpamSetttings::sharedInstance().isExtenedLogging();
    });

    finishTimer_ = new QTimer(this);
    finishTimer_->setSingleShot(true);
    finishTimer_->setInterval(static_cast<int>(kBusyContextPauseMs));
    connect(finishTimer_, &QTimer::timeout, this, &QVSpamManager::finishRequests);
    held_ = new QVHeldRequests(this);
    connect(held_, &QVHeldRequests::sent, this, &QVSpamManager::heldRequestsSent);

    startEngine();

    blackList_ = new QVMailList(QStringLiteral("BlackList"), this, QVMailList::Loading::Later);
    whiteList_ = new QVMailList(QStringLiteral("WhiteList"), this, QVMailList::Loading::Later);
    languageList_ = std::make_unique<QVLanguageList>();
    notificationHandler_ = new QVSpamNotificationHandler(this, center, this);
    readLists();
}

void QVSpamManager::readLists()
{
    // A large or damaged list takes a while to read and salvage: the start
    // (and the bus name) does not wait for it.
    listsRead_ = std::make_shared<ListsRead>();
    QThreadPool::globalInstance()->start([state = listsRead_, manager = QPointer(this),
                                          black = QVMailList::filePathForName(blackList_->name()),
                                          white = QVMailList::filePathForName(whiteList_->name())] {
        auto contents =
            std::make_pair(QVMailList::readFile(black, &state->stop), QVMailList::readFile(white, &state->stop));
        {
            std::lock_guard lock(state->mutex);
            state->contents = std::move(contents);
        }
        if (auto *application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [manager] {
                    if (manager)
                        manager->adoptLists();
                },
                Qt::QueuedConnection);
        }
    });
}

void QVSpamManager::adoptLists()
{
    if (listsLoaded_)
        return;
    std::optional<std::pair<QVMailList::Contents, QVMailList::Contents>> contents;
    {
        std::lock_guard lock(listsRead_->mutex);
        contents.swap(listsRead_->contents);
    }
    if (!contents)
        return;
    blackList_->adoptContents(std::move(contents->first));
    whiteList_->adoptContents(std::move(contents->second));
    listsLoaded_ = true;
    QVLogCore(QCoreApplication::translate("QVSpamManager", "The lists are in: %1 blocked, %2 allowed entries."),
              blackList_->numberOfItems(), whiteList_->numberOfItems());
    emit listsDidLoad();
    for (const auto &verdict : std::exchange(verdictsWaitingForLists_, {}))
        verdict();
}

QVSpamManager::~QVSpamManager()
{
    // Nothing new starts; what the servers were told still ends and is
    // answered.
    notificationHandler_->dropPendingRequests();
    // Nothing of it reached the engine or the servers.
    held_->clear();
    listsRead_->stop = true;
    drainRequests();
    if (liveManager.data() == this) {  // not when a newer manager took over
        std::lock_guard lock(completedMutex);
        completionsWanted = false;
        completedRequests.clear();
    }
    delete notificationHandler_;
    notificationHandler_ = nullptr;
    if (engineRunning_) {
        const uint32_t result = engine_->shutdown();
        if (result != QVSE_OK)
            QVLogCore(QCoreApplication::translate("QVSpamManager", "Failed to shut down engine: error %1"),
                      QString::number(result, 16));
        else
            QVLogCore(QCoreApplication::translate("QVSpamManager", "The engine was shut down."));
    }
}

void QVSpamManager::setEngineRetryIntervalForTesting(std::chrono::milliseconds interval)
{
    engineRetryInterval_ = interval;
}

bool QVSpamManager::startEngine()
{
    lastStartAttempt_.start();
    const uint32_t result = engine_->initialize(engineDirectory_.toUtf8(), callbackTable());
    if (result != QVSE_OK) {
        QVLogCore(QCoreApplication::translate("QVSpamManager", "Couldn't start engine in %1: error %2"),
                  engineDirectory_, QString::number(result, 16));
        return false;
    }
    engineRunning_ = true;
    if (engine_->connect(QVAdditions::UTF32String(backendHost_)) != QVSE_OK)
        // "Coudn't" as the run script's log reader expects it.
        QVLogCore(QCoreApplication::translate("QVSpamManager", "Coudn't connect to %1"), backendHost_);
    return true;
}

bool QVSpamManager::ensureEngine()
{
    if (engineRunning_)
        return true;
    if (std::chrono::milliseconds(lastStartAttempt_.elapsed()) >= engineRetryInterval_ && startEngine())
        return true;
    QVLogCore(QCoreApplication::translate("QVSpamManager", "The engine is not running."));
    return false;
}

qint64 QVSpamManager::userIDIdentity() const
{
    return QVServiceInfo::userID().toLongLong();
}

QString QVSpamManager::secretKey() const
{
    return QVServiceInfo::machineID();
}

QVSpamManager::Classification QVSpamManager::classify(void *handle)
{
    Classification result;
    result.classified =
        engine_->classification(handle, &result.whitelisted, &result.blacklisted, &result.score) == QVSE_OK;
    const auto *cell = static_cast<const ContextCell *>(handle);
    if (engine_->languageClassification(handle) == QVSE_OK && cell->language && !cell->language->code.isEmpty())
        result.usage = static_cast<QVLanguageUsage>(languageList_->usageTypeForLanguageCode(cell->language->code));
    return result;
}

bool QVSpamManager::getSpamProbabilityForData(const QByteArray &message, uint32_t *score, bool *whitelisted,
                                              bool *blacklisted, QVLanguageUsage *languageUsageType)
{
    auto answer = std::make_shared<std::optional<Classification>>();
    sendLookup(message, [answer](const Classification &classification) { *answer = classification; });
    waitUntil([&] { return answer->has_value(); });
    if (!*answer)
        return false;
    const Classification &classification = **answer;
    if (classification.classified) {
        if (score)
            *score = classification.score;
        if (whitelisted)
            *whitelisted = classification.whitelisted;
        if (blacklisted)
            *blacklisted = classification.blacklisted;
    }
    if (classification.usage && languageUsageType)
        *languageUsageType = *classification.usage;
    return classification.classified;
}

void QVSpamManager::waitUntil(const std::function<bool()> &done)
{
    // No event loop runs here, so the statuses are polled; a lookup ends by
    // its deadline, and the margin covers the engine's own delivery.
    QDeadlineTimer deadline(kLookupDeadline + std::chrono::seconds(1));
    while (!done() && !deadline.hasExpired()) {
        adoptLists();
        finishRequests();
        if (!done())
            QThread::msleep(5);
    }
}

void QVSpamManager::sendLookup(const QByteArray &message, ClassificationCompletion completion)
{
    if (message.isEmpty() || !ensureEngine())
        return completion({});
    auto attempt = [this, message, completion = std::move(completion)]() mutable {
        return tryLookup(message, completion);
    };
    // Behind held work, so that messages are judged in the order they came.
    if (!held_->isEmpty() || !attempt())
        held_->hold(std::move(attempt));
}

bool QVSpamManager::tryLookup(const QByteArray &message, ClassificationCompletion &completion)
{
    EngineContext context(*engine_);
    if (context.refusedForUpdate())
        return false;
    if (context.bind(message) != QVSE_OK || context.authenticate(userIDIdentity(), secretKey()) != QVSE_OK
        || engine_->prepare(context.handle()) != QVSE_OK) {
        completion({});
        return true;
    }
    const auto deadline = static_cast<uint32_t>(kLookupDeadline.count());
    if (const uint32_t result = engine_->lookup(context.handle(), deadline, true); result != QVSE_OK) {
        // Not sent: the heuristics and the language decide at once.
        QVLogCore(QCoreApplication::translate("QVSpamManager", "Lookup failed with error: %1"),
                  QString::number(result, 16));
        completion(classify(context.handle()));
        return true;
    }
    auto pending = std::make_unique<InFlightRequest>();
    pending->cell = context.release();
    pending->message = message;
    // The manager owns what is in flight, so it outlives this completion.
    pending->completion = [this, handle = pending->cell.get(), completion = std::move(completion)](uint32_t status) {
        if (status != QVSE_OK)
            QVLogCore(QCoreApplication::translate("QVSpamManager", "Lookup failed with error: %1"),
                      QString::number(status, 16));
        // Without the servers' answers the heuristics and the language
        // still count.
        completion(classify(handle));
    };
    inFlight_.push_back(std::move(pending));
    return true;
}

bool QVSpamManager::sendRequest(Request request, const QByteArray &message, RequestCompletion completion)
{
    if (message.isEmpty() || !ensureEngine())
        return false;
    if (held_->isEmpty()) {
        if (const std::optional<uint32_t> result = trySendRequest(request, message, completion))
            return *result == QVSE_OK;
    }
    // Refused for an engine update, or behind held work: not a failure. It
    // goes in its turn, and how it ends is told through the completion.
    held_->hold([this, request, message, completion = std::move(completion)]() mutable {
        const std::optional<uint32_t> result = trySendRequest(request, message, completion);
        if (!result)
            return false;
        if (*result != QVSE_OK && completion)
            completion(*result);
        return true;
    });
    return true;
}

std::optional<uint32_t> QVSpamManager::trySendRequest(Request request, const QByteArray &message,
                                                      RequestCompletion &completion)
{
    EngineContext context(*engine_);
    if (context.refusedForUpdate())
        return std::nullopt;
    if (const uint32_t result = context.bind(message); result != QVSE_OK)
        return result;
    if (const uint32_t result = context.authenticate(userIDIdentity(), secretKey()); result != QVSE_OK)
        return result;
    const auto deadline = static_cast<uint32_t>(kRequestDeadline.count());
    const uint32_t result = request == Request::Report ? engine_->report(context.handle(), false, deadline, true)
                                                       : engine_->revoke(context.handle(), false, deadline, true);
    if (result != QVSE_OK) {
        QVLogCore(QCoreApplication::translate("QVSpamManager", "[%1] Network request failed with error: %2"),
                  handleText(context.handle()), QString::number(result, 16));
        return result;
    }
    // The engine holds the context (and reads the bytes) until it delivers
    // the status; the main thread does not wait for it.
    QVLogCore(QCoreApplication::translate("QVSpamManager", "[%1] Network request sent"), handleText(context.handle()));
    auto pending = std::make_unique<InFlightRequest>();
    pending->cell = context.release();
    pending->message = message;
    pending->completion = [handle = pending->cell.get(), completion = std::move(completion)](uint32_t status) {
        QVLogCore(QCoreApplication::translate("QVSpamManager", "[%1] Network request completed with status %2"),
                  handleText(handle), QString::number(status, 16));
        if (completion)
            completion(status);
    };
    inFlight_.push_back(std::move(pending));
    return QVSE_OK;
}

qsizetype QVSpamManager::requestsInFlight() const
{
    return static_cast<qsizetype>(inFlight_.size()) + held_->count();
}

void QVSpamManager::collectCompletedRequests()
{
    // A pass already waiting takes the new statuses too.
    if (liveManager && !liveManager->finishingScheduled_)
        liveManager->finishRequests();
}

void QVSpamManager::takeDeliveredStatuses()
{
    std::vector<std::pair<const void *, uint32_t>> delivered;
    {
        std::lock_guard lock(completedMutex);
        delivered.swap(completedRequests);
    }
    for (const auto &[handle, status] : delivered) {
        const auto found = std::find_if(inFlight_.begin(), inFlight_.end(),
                                        [handle = handle](const auto &r) { return r->cell.get() == handle; });
        if (found != inFlight_.end() && !(*found)->status)  // else not one of ours
            (*found)->status = status;
    }
}

void QVSpamManager::finishRequests()
{
    takeDeliveredStatuses();
    // In the order they were sent. A pass ends once its slice is spent (it
    // always finishes one), and the rest waits for the next turn of the
    // event loop, so that the window and the bus are served in between.
    std::vector<InFlightRequest *> ready;
    for (const auto &request : inFlight_) {
        if (request->status)
            ready.push_back(request.get());
    }
    QElapsedTimer slice;
    slice.start();
    std::size_t handled = 0;
    bool busy = false;
    for (InFlightRequest *request : ready) {
        if (handled > 0 && slice.elapsed() >= kFinishingSlice.count())
            break;
        ++handled;
        if (!request->completed) {
            request->completed = true;
            if (request->completion)
                request->completion(*request->status);
        }
        // A context is destroyed only once its status arrived: before that
        // its cell could be freed and its address given to another message.
        const auto it =
            std::find_if(inFlight_.begin(), inFlight_.end(), [request](const auto &r) { return r.get() == request; });
        if (it == inFlight_.end())
            continue;
        if (engine_->destroyContext(request->cell.get()) == QVSE_E_IN_USE) {
            busy = true;
            continue;
        }
        const std::unique_ptr<InFlightRequest> finished = std::move(*it);
        inFlight_.erase(it);
        emit networkRequestCompleted(handleText(finished->cell.get()), *finished->status);
    }
    if (handled < ready.size() && !finishingScheduled_) {
        finishingScheduled_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                finishingScheduled_ = false;
                finishRequests();
            },
            Qt::QueuedConnection);
    }
    if (busy && !finishTimer_->isActive())
        finishTimer_->start();
}

void QVSpamManager::drainRequests()
{
    if (inFlight_.empty())
        return;
    // Reports and revokes end by their deadline; the margin covers the
    // engine's own delivery. A verdict's lookup may take longer (it has the
    // lookup deadline), but quitting waits no longer for it. No event loop
    // runs here, so the statuses are polled.
    QDeadlineTimer deadline(kRequestDeadline + std::chrono::milliseconds(500));
    while (!inFlight_.empty() && !deadline.hasExpired()) {
        finishRequests();
        if (!inFlight_.empty())
            QThread::msleep(20);
    }
    finishTimer_->stop();
    if (!inFlight_.empty()) {
        // The engine may still read their cells and bytes, so they are kept
        // for the rest of the process; it then refuses to shut down.
        QVLogCore(QCoreApplication::translate("QVSpamManager", "%1 network requests did not end in time"),
                  static_cast<qsizetype>(inFlight_.size()));
        static auto *const abandoned = new std::vector<std::unique_ptr<InFlightRequest>>;
        std::move(inFlight_.begin(), inFlight_.end(), std::back_inserter(*abandoned));
        inFlight_.clear();
    }
}

bool QVSpamManager::reportSpamForData(const QByteArray &message, RequestCompletion completion)
{
    return sendRequest(Request::Report, message, std::move(completion));
}

bool QVSpamManager::revokeSpamForData(const QByteArray &message, RequestCompletion completion)
{
    return sendRequest(Request::Revoke, message, std::move(completion));
}

std::optional<bool> QVSpamManager::listVerdict(const QString &messageID, const QString &address,
                                               const QString &domain) const
{
    QVLogCore(QStringLiteral("*** Checking for SPAM messageID %1, address %2, domain %3"), messageID, address, domain);
    // Blank values match nothing, so they are never looked up.
    const auto listHolds = [&](const QVMailList &list) {
        return (!address.trimmed().isEmpty() && list.containsItem(address))
            || (!domain.trimmed().isEmpty() && list.containsItem(domain));
    };
    if (listHolds(*whiteList_)) {
        QVLogCore(QStringLiteral("*** NOT SPAM: whitelisted"));
        return false;
    }
    if (listHolds(*blackList_)) {
        QVLogCore(QStringLiteral("*** SPAM: blacklisted"));
        return true;
    }
    return std::nullopt;
}

bool QVSpamManager::engineVerdict(const Classification &classification)
{
    if (!classification.classified)
        return false;
    QVLogCore(QStringLiteral("*** The message is inBlackList %1, inWhiteList %2, probability %3"),
              yesNo(classification.blacklisted), yesNo(classification.whitelisted), classification.score);
    if (classification.usage == QVLanguageUsage::Receive) {
        QVLogCore(QStringLiteral("*** NOT SPAM: Language Receive"));
        return false;
    }
    if (classification.usage == QVLanguageUsage::Remove) {
        QVLogCore(QStringLiteral("*** SPAM: Language Remove"));
        return true;
    }
    if (classification.score >= QVSpamSetttings::sharedInstance().detectionThreshold()) {
        QVLogCore(QStringLiteral("*** SPAM: Threshold"));
        return true;
    }
    return false;
}

bool QVSpamManager::isSpamForMessageData(const QByteArray &message, const QString &messageID, const QString &address,
                                         const QString &domain)
{
    auto verdict = std::make_shared<std::optional<bool>>();
    determineSpamForMessageData(message, messageID, address, domain, [verdict](bool spam) { *verdict = spam; });
    waitUntil([&] { return verdict->has_value(); });
    return verdict->value_or(false);
}

void QVSpamManager::determineSpamForMessageData(const QByteArray &message, const QString &messageID,
                                                const QString &address, const QString &domain,
                                                VerdictCompletion completion)
{
    // Never judged without the lists: the request waits for them.
    if (!listsLoaded_) {
        verdictsWaitingForLists_.push_back(
            [this, message, messageID, address, domain, completion = std::move(completion)]() mutable {
                determineSpamForMessageData(message, messageID, address, domain, std::move(completion));
            });
        return;
    }
    if (const std::optional<bool> listed = listVerdict(messageID, address, domain))
        return completion(*listed);
    sendLookup(message, [completion = std::move(completion)](const Classification &classification) {
        completion(engineVerdict(classification));
    });
}
