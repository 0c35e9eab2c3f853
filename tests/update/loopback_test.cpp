// Plain HTTP reaches only a service on this machine whose port is held by
// this user or root: the owner is read from the kernel's socket tables for
// the very connection made, and an HTTP head is read strictly.
#include "QVDownloader.h"
#include "QVHttpResponseHead.h"
#include "QVLoopbackOwner.h"
#include "QVServiceInfo.h"
#include "QVUpdateDelegate.h"
#include "QVUserDefaults.h"
#include "update_server.hpp"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <optional>

#include <unistd.h>

using update_test::UpdateServer;

namespace {

// An account number no one uses here.
constexpr uid_t kOtherUser = 64999;

TEST(LoopbackOwner, NamesTheAccountOfTheServersSideOfTheConnection)
{
    // Client 127.0.0.1:40000 -> server 127.0.0.1:8080 (0x1F90); on this
    // little-endian machine 127.0.0.1 is listed as 0100007F.
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    const QByteArray header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    struct Case {
        const char *name;
        QByteArray listing;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {"the server's side, established",
         "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
         "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 2\n"
         "   2: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1234        0 3\n",
         1234},
        {"waiting in the listener's queue", "   0: 0100007F:1F90 0100007F:9C40 03 0:0 00:0 0  777 0 0\n", 777},
        {"only our own side is listed", "   0: 0100007F:9C40 0100007F:1F90 01 0:0 00:0 0  0 0 0\n", std::nullopt},
        {"a time-wait entry names no one", "   0: 0100007F:1F90 0100007F:9C40 06 0:0 00:0 0  0 0 0\n", std::nullopt},
        {"another connection to the same port", "   0: 0100007F:1F90 0100007F:9C41 01 0:0 00:0 0  5 0 0\n",
         std::nullopt},
        {"an IPv6 socket that accepted the IPv4 connection",
         "   0: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000100007F:9C40 01 0:0 00:0 0  4321 0 0\n",
         4321},
        {"garbage", "   0: zz:1F90 0100007F:9C40 01 0:0 00:0 0  5 0 0\n   1: 01\n\n", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVLoopbackOwner::peerOwnerIn(header + c.listing, loopback, 40000, loopback, 8080), c.owner);
    }
    // ::1 is listed as four words of zeros but the last, 0x01000000.
    const QHostAddress six(QStringLiteral("::1"));
    EXPECT_EQ(QVLoopbackOwner::peerOwnerIn(header
                                               + "   0: 00000000000000000000000001000000:1F90 "
                                                 "00000000000000000000000001000000:9C40 01 0:0 00:0 0  99 0 0\n",
                                           six, 40000, six, 8080),
              uid_t(99));
}

TEST(LoopbackOwner, FindsTheOwnerOfARealConnection)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(10000));
    std::optional<uid_t> owner;
    waitFor([&] {
        owner = QVLoopbackOwner::peerOwner(client.localAddress(), client.localPort(), client.peerAddress(),
                                           client.peerPort());
        return owner.has_value();
    });
    EXPECT_EQ(owner, ::getuid());
    EXPECT_TRUE(QVLoopbackOwner::isTrustedOwner(*owner));
    EXPECT_FALSE(QVLoopbackOwner::isTrustedOwner(kOtherUser));
}

TEST(HttpResponseHead, ReadsStatusAndLengthAndRefusesWhatIsMalformed)
{
    struct Case {
        const char *head;
        bool parses;
        int status;
        qint64 length;
        bool encoded;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Type: text/plain", true, 200, 12, false},
        {"HTTP/1.0 404 Not Found", true, 404, -1, false},
        {"HTTP/1.1 200\r\ncontent-length:  7 ", true, 200, 7, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", true, 200, -1, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5", true, 200, 5, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", false, 0, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5", false, 0, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999", false, 0, 0, false},
        {"HTTP/1.1 200 OK\r\nno colon here", false, 0, 0, false},
        {"HTTP/2 200 OK", false, 0, 0, false},
        {"HTTP/1.1 2x0 OK", false, 0, 0, false},
        {"", false, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        const auto head = QVHttpResponseHead::parse(QByteArrayView(c.head));
        ASSERT_EQ(head.has_value(), c.parses);
        if (!head)
            continue;
        EXPECT_EQ(head->status, c.status);
        EXPECT_EQ(head->contentLength, c.length);
        EXPECT_EQ(head->encoded, c.encoded);
    }
}

struct Query final : QObject, QVUpdateDelegate {
    std::optional<bool> result;
    QList<QVUpdateFile> files;
    QString error;
    void updateDidFinishWithResult(bool r, const QString &, const QUrl &, const QList<QVUpdateFile> &f,
                                   const QString &e) override
    {
        result = r;
        files = f;
        error = e;
    }
};

struct Download final : QVDownloaderDelegate {
    bool finished = false;
    std::optional<QString> failure;
    void downloaderDidFinish(QVDownloader *, const QStringList *, const QStringList *) override { finished = true; }
    void downloaderDidFail(QVDownloader *, const QString &error) override { failure = error; }
};

TEST(UpdateService, APortHeldByAnotherAccountIsRefusedAndNothingIsDownloaded)
{
    // The real stand-in service, run by an account that is neither this
    // user nor root, offers an update over plain HTTP on this machine.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a listener as another account";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv (util-linux) is missing, so no listener of another account can be started";
    UpdateServer server(QStringLiteral("Quorvane 2.0"),
                        {setpriv, QStringLiteral("--reuid=%1").arg(kOtherUser),
                         QStringLiteral("--regid=%1").arg(kOtherUser), QStringLiteral("--clear-groups")});
    ASSERT_NE(server.port(), 0) << "the other account's service did not start";
    const QByteArray archive = "an update of another account";
    server.put(QStringLiteral("Quorvane.zip"), archive);

    QVUserDefaults::standardUserDefaults().setObject(server.service().toString(),
                                                     QString::fromLatin1(kQVUpdateServiceKey));
    Query query;
    QVServiceInfo::updateWithDelegate(&query);
    ASSERT_TRUE(waitFor([&] { return query.result.has_value(); }, 30000));
    EXPECT_FALSE(*query.result);
    EXPECT_TRUE(query.files.isEmpty());
    EXPECT_TRUE(query.error.contains(QStringLiteral("another account"))) << query.error.toStdString();

    QTemporaryDir folder;
    Download download;
    QVDownloader downloader(&download);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex());
    downloader.downloadFiles({{QStringLiteral("Quorvane.zip"), md5, archive.size(), false}}, server.files(),
                             folder.path());
    ASSERT_TRUE(waitFor([&] { return download.finished || download.failure.has_value(); }, 30000));
    EXPECT_FALSE(download.finished);
    ASSERT_TRUE(download.failure.has_value());
    EXPECT_TRUE(download.failure->contains(QStringLiteral("another account"))) << download.failure->toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("Quorvane.zip"))));

    // The same service run by this user is served: the refusal is the
    // account's, not the address's.
    UpdateServer own;
    own.put(QStringLiteral("Quorvane.zip"), archive);
    QVUserDefaults::standardUserDefaults().setObject(own.service().toString(),
                                                     QString::fromLatin1(kQVUpdateServiceKey));
    Query served;
    QVServiceInfo::updateWithDelegate(&served);
    ASSERT_TRUE(waitFor([&] { return served.result.has_value(); }, 30000));
    EXPECT_TRUE(*served.result) << served.error.toStdString();
    EXPECT_EQ(served.files.size(), 1);
}

}  // namespace
