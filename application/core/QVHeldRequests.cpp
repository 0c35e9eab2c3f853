#include "QVHeldRequests.h"

#include "QVLogger.h"

#include <QCoreApplication>

QVHeldRequests::QVHeldRequests(QObject *parent) : QObject(parent)
{
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryInterval);
    connect(&retry_, &QTimer::timeout, this, &QVHeldRequests::sendHeld);
}

QVHeldRequests::~QVHeldRequests()
{
    clear();
}

void QVHeldRequests::hold(Attempt attempt)
{
    QVLogCore(QCoreApplication::translate("QVSpamManager", "The engine is being updated: request held"));
    held_.push_back(std::move(attempt));
    if (!retry_.isActive())
        retry_.start();
}

void QVHeldRequests::sendHeld()
{
    bool wentAhead = false;
    while (!held_.empty()) {
        // The front keeps its place while it runs: work held meanwhile goes
        // behind it.
        Attempt next = std::move(held_.front());
        const bool went = next();
        if (held_.empty())
            break;  // dropped meanwhile
        if (!went) {
            held_.front() = std::move(next);
            break;
        }
        held_.pop_front();
        wentAhead = true;
    }
    if (held_.empty())
        retry_.stop();
    else if (!retry_.isActive())
        retry_.start();
    if (wentAhead)
        emit sent();
}

void QVHeldRequests::clear()
{
    retry_.stop();
    if (held_.empty())
        return;
    QVLogCore(QCoreApplication::translate("QVSpamManager", "%1 requests held for the engine update were dropped"),
              count());
    held_.clear();
}
