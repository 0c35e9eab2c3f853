#include "QVUserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QVUserDefaults &QVUserDefaults::standardUserDefaults()
{
    static QVUserDefaults *const defaults = [] {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/Quorvane/Quorvane.conf");
        return new QVUserDefaults(path, QCoreApplication::instance());
    }();
    return *defaults;
}

QVariantMap QVUserDefaults::applicationDefaults()
{
    return {
        {kQVShowInDockKey, false},
        {kQVShowInStatusBarKey, true},
        {kQVSpamDetectionThresholdKey, 2.0},
        {kQVSpamExtendedLoggingKey, true},
        {kQVCheckForUpdatesAtLaunchKey, true},
        {kQVBackendHostKey, QStringLiteral("127.0.0.1")},
        {kQVUpdateServiceKey, QString()},
    };
}

namespace {

// The settings name the user's address: the file is the user's alone. It is
// made so before the first write, and the writes keep the permissions of
// the file they replace.
const QString &ownerOnly(const QString &filePath)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QFile file(filePath);
    constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    if (file.exists() && file.permissions() != kOwnerOnly && !file.setPermissions(kOwnerOnly))
        qWarning("Quorvane: the settings file %s could not be made private: %s", qPrintable(filePath),
                 qPrintable(file.errorString()));
    return filePath;
}

}  // namespace

QVUserDefaults::QVUserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent), settings_(ownerOnly(filePath), QSettings::IniFormat)
{
}

void QVUserDefaults::registerDefaults(const QVariantMap &defaults)
{
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        registered_.insert(it.key(), it.value());
}

QVariant QVUserDefaults::objectForKey(const QString &key) const
{
    const QVariant stored = settings_.value(key);
    return stored.isValid() ? stored : registered_.value(key);
}

QString QVUserDefaults::stringForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    return value.canConvert<QString>() ? value.toString() : QString();
}

bool QVUserDefaults::boolForKey(const QString &key) const
{
    // The ini file keeps "true"/"false"; numbers count as in the original
    // defaults system (non-zero is true).
    const QVariant value = objectForKey(key);
    if (value.userType() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"yes")
            return true;
        bool isNumber = false;
        const double number = text.toDouble(&isNumber);
        return isNumber && number != 0;
    }
    return value.toBool();
}

double QVUserDefaults::doubleForKey(const QString &key) const
{
    bool ok = false;
    const double value = objectForKey(key).toDouble(&ok);
    return ok ? value : 0;
}

void QVUserDefaults::setObject(const QVariant &value, const QString &key)
{
    const QVariant before = objectForKey(key);
    if (value.isValid())
        settings_.setValue(key, value);
    else
        settings_.remove(key);
    settings_.sync();
    if (objectForKey(key) != before)
        emit changed(key);
}
