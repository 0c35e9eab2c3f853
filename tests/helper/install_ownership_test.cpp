// Which installs the helper runs from: as sudo judges its files, every item
// from the program up to "/" belongs to root (or to the account the helper
// runs as) and nobody else can write it, a sticky folder above excepted.
#include "QVInstallOwnership.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 64999;

TEST(InstallOwnership, OnlyAnInstallNoOtherAccountCanChangeIsTrusted)
{
    const bool root = ::geteuid() == 0;
    const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
    struct Case {
        const char *name;
        bool needsRoot;
        std::function<void(const QString &top, const QString &program)> make;
        uid_t runAs;
        bool trusted;
    };
    const auto mode = [](const QString &path, mode_t bits) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), bits), 0);
    };
    const auto owner = [](const QString &path, uid_t user, gid_t group) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), user, group), 0);
    };
    const Case cases[] = {
        {"folders of root's, writable by root alone", false, [](const QString &, const QString &) {}, ::geteuid(),
         true},
        {"a sticky folder writable by all on the way", false,
         [&](const QString &top, const QString &) { mode(top, 01777); }, ::geteuid(), true},
        {"a folder writable by all on the way", false, [&](const QString &top, const QString &) { mode(top, 0777); },
         ::geteuid(), false},
        {"the program writable by all, even sticky", false,
         [&](const QString &, const QString &program) { mode(program, 01757); }, ::geteuid(), false},
        {"a folder writable by root's group", true,
         [&](const QString &top, const QString &) {
             owner(top + QStringLiteral("/bin"), 0, 0);
             mode(top + QStringLiteral("/bin"), 0775);
         },
         0, true},
        {"a folder writable by another group", true,
         [&](const QString &top, const QString &) {
             owner(top + QStringLiteral("/bin"), 0, kOtherUser);
             mode(top + QStringLiteral("/bin"), 0775);
         },
         0, false},
        {"a folder of another account", true,
         [&](const QString &top, const QString &) { owner(top + QStringLiteral("/bin"), kOtherUser, 0); }, 0, false},
        {"the folder of the account the helper runs as", true,
         [&](const QString &top, const QString &) { owner(top + QStringLiteral("/bin"), kOtherUser, 0); }, kOtherUser,
         true},
        {"the program missing", false, [](const QString &, const QString &program) { QFile::remove(program); },
         ::geteuid(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::fprintf(stderr, "skipped \"%s\": only root can give a file to another account\n", c.name);
            continue;
        }
        QTemporaryDir scratch;
        const QString top = QFileInfo(scratch.path()).canonicalFilePath();
        QDir().mkpath(top + QStringLiteral("/bin"));
        const QString program = top + QStringLiteral("/bin/Quorvane-Helper");
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        mode(program, 0755);
        mode(top + QStringLiteral("/bin"), 0755);
        ASSERT_NO_FATAL_FAILURE(c.make(top, program));
        const QString reason = QVInstallOwnership::untrustedReason(program, c.runAs);
        EXPECT_EQ(reason.isEmpty(), c.trusted) << reason.toStdString();
        mode(top, 0700);
    }
    if (setfacl.isEmpty() || !root) {
        std::fprintf(stderr, "skipped the ACL case: %s\n", setfacl.isEmpty() ? "no setfacl" : "not root");
        return;
    }
    // An access ACL can let another account write what root's group may.
    QTemporaryDir scratch;
    const QString top = QFileInfo(scratch.path()).canonicalFilePath();
    const QString program = top + QStringLiteral("/Quorvane-Helper");
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    mode(program, 0755);
    ASSERT_EQ(QProcess::execute(setfacl, {QStringLiteral("-m"), QStringLiteral("u:%1:rwx").arg(kOtherUser), program}),
              0);
    EXPECT_FALSE(QVInstallOwnership::untrustedReason(program, 0).isEmpty());
}

}  // namespace
