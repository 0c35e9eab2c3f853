// The user's lists and settings are written readable by the user alone,
// whatever the umask and whatever permissions an older file had.
#include "QVLanguageList.h"
#include "QVMailList.h"
#include "QVUserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kWorldReadable = kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;

mode_t permissionBits(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class PrivateFiles : public ::testing::Test {
protected:
    void SetUp() override { previousMask = ::umask(022); }
    void TearDown() override { ::umask(previousMask); }
    mode_t previousMask = 0;
};

TEST_F(PrivateFiles, ListsAreWrittenForTheOwnerOnly)
{
    struct Case {
        const char *name;
        bool olderFileWorldReadable;
    };
    for (const Case c : {Case{"a new file", false}, Case{"an older file readable by all", true}}) {
        SCOPED_TRACE(c.name);
        QString mailPath;
        {
            QVMailList list(QStringLiteral("WhiteList"));
            mailPath = list.fileURL().toLocalFile();
            list.addItem(QStringLiteral("friend@%1.example").arg(c.olderFileWorldReadable));
        }
        if (c.olderFileWorldReadable) {
            ASSERT_TRUE(QFile::setPermissions(mailPath, kWorldReadable));
        }
        {
            QVMailList list(QStringLiteral("WhiteList"));
            list.addItem(QStringLiteral("another@%1.example").arg(c.olderFileWorldReadable));
        }
        EXPECT_EQ(permissionBits(mailPath), 0600u) << qPrintable(mailPath);

        if (c.olderFileWorldReadable) {
            continue;
        }
        QVLanguageList languages;
        languages.setUsageType(1, QStringLiteral("de"));
        const QString languagePath = QFileInfo(mailPath).absolutePath() + QStringLiteral("/LanguageList.plist");
        ASSERT_TRUE(QFile::exists(languagePath));
        EXPECT_EQ(permissionBits(languagePath), 0600u);
    }
}

TEST_F(PrivateFiles, SettingsAreWrittenForTheOwnerOnly)
{
    QTemporaryDir folder;
    const QString fresh = folder.filePath(QStringLiteral("fresh/Quorvane.conf"));
    const QString older = folder.filePath(QStringLiteral("Quorvane.conf"));
    {
        QFile file(older);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nEmailAddress=me@example.org\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(kWorldReadable));
    }
    for (const QString &path : {fresh, older}) {
        SCOPED_TRACE(path.toStdString());
        QVUserDefaults defaults(path);
        defaults.setObject(QStringLiteral("someone@example.org"), kQVEmailAddressKey);
        EXPECT_EQ(permissionBits(path), 0600u);
        EXPECT_EQ(QVUserDefaults(path).stringForKey(kQVEmailAddressKey), QStringLiteral("someone@example.org"));
    }
}

}  // namespace
