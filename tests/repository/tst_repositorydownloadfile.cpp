// RepositoryDownloadFile against a real S3 server on loopback: the local repository
// (tools/local-repository) is started once for this executable and stopped at its end.
#include "repositorydownloadfile.h"

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// KVR_SOURCE_DIR comes from the build as a string literal and is joined to the path at compile
// time.
const QString toolDir = QStringLiteral(KVR_SOURCE_DIR "/tools/local-repository");
const QString fixtureDir = toolDir + QStringLiteral("/fixtures");
// The events a failed fetch yields, in the form fetch() returns: finish with status 1 first, then
// the message.
const QStringList connectionError{QStringLiteral("finish:1"), QStringLiteral("message:Errore di connessione")};
const QStringList noFirmware{QStringLiteral("finish:1"),
                             QStringLiteral("message:Nessun firmware disponibile per questo dispositivo")};

// Runs a tool script under a time limit; fails the test when it does not end well.
bool runTool(const QString &script, const QStringList &args, int timeoutMs = 180000)
{
    QProcess p;
    // The tool's error output goes straight to the test's own stderr, so its diagnostics appear in
    // the test log.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should this test die, the local repository stops by itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Passes this process's id to the tool.
    env.insert(QStringLiteral("KVR_LOCAL_REPOSITORY_OWNER_PID"), QString::number(QCoreApplication::applicationPid()));
    p.setProcessEnvironment(env);
    p.start(toolDir + QLatin1Char('/') + script, args);
    // Starting gets at most 30 s; a tool that does not start counts as a failure.
    if (!p.waitForStarted(30000))
        return false;
    // On timeout the tool is killed and reaped for up to 5 s, so no stray process keeps running,
    // and the call reports failure.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        qWarning() << script << args.value(0) << "did not end in time";
        return false;
    }
    // Success is only a normal exit with code 0.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(data.data());
    // Fills size / 4 random 32-bit words. Every size this file passes (20 MiB, 6 MiB, 400 KiB and
    // a size read back from one of them) is a multiple of four, so every byte gets filled.
    QRandomGenerator::global()->fillRange(words, size / int(sizeof(quint32)));
    return data;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // Truncates an existing file. Returns true only when the whole array was written.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing file and an empty one both give an empty array, which is why callers check
    // isEmpty() on expected content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Relays TCP connections to the gateway (TLS passes through untouched), on port (a free one
// when 0). It counts the connections it accepted and how many are open at once and, when
// holdAfter >= 0, stops passing the server's bytes on a connection once it has passed
// holdAfter of them and reports held() the first time. fromServer() counts every byte passed
// from the server to the client.
class Relay : public QObject
{
    Q_OBJECT

public:
    Relay(quint16 upstreamPort, qint64 holdAfter, quint16 port = 0)
        : mUpstreamPort(upstreamPort)
        , mHoldAfter(holdAfter)
    {
        connect(&mServer, &QTcpServer::newConnection, this, &Relay::accept);
        // A failed listen leaves port() at 0, which every test checks before use.
        mServer.listen(QHostAddress::LocalHost, port);
    }
    // Closes the connections it relays (a reset for the client) as it goes.
    ~Relay() override
    {
        mServer.close();
        // nextPendingConnection makes each client socket a direct child of the server. Each
        // upstream socket is a child of its client and goes when the client is deleted.
        for (QTcpSocket *client : mServer.findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly))
            client->abort();
    }
    quint16 port() const { return mServer.serverPort(); }
    int accepted() const { return mAccepted; }
    int maxOpen() const { return mMaxOpen; }
    qint64 fromServer() const { return mFromServer; }
    // The connections open now are reset as soon as the client sends anything more on them,
    // as a server does that closes an idle connection just when a request comes.
    void resetOnNextRequest() { mResetBelow = mAccepted; }

signals:
    void held();

private:
    void accept()
    {
        while (QTcpSocket *client = mServer.nextPendingConnection()) {
            // Parented to its client, so the upstream socket lives exactly as long as the
            // connection it serves.
            auto *upstream = new QTcpSocket(client);
            // Per-connection state lives on the heap so every lambda below shares the same buffer
            // and counter; both are freed when the client disconnects.
            auto *pending = new QByteArray;
            auto *passed = new qint64(0);
            // Accept order. For example, after two connections, resetOnNextRequest sets
            // mResetBelow to 2, so indices 0 and 1 are aborted on their next data while index 2
            // onward passes normally.
            const int index = mAccepted++;
            // mOpen counts clients not yet disconnected, and mMaxOpen is its peak, which shows how
            // many connections the worker used at once.
            mMaxOpen = std::max(mMaxOpen, ++mOpen);
            connect(client, &QTcpSocket::readyRead, client, [=]() {
                if (index < mResetBelow) {
                    client->abort();
                    return;
                }
                // Bytes the client sends before the upstream connection is up are queued in
                // pending and flushed on connected.
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(client->readAll());
                else
                    pending->append(client->readAll());
            });
            // Sends whatever the client sent before the gateway answered.
            connect(upstream, &QTcpSocket::connected, client, [=]() { upstream->write(*pending); });
            connect(upstream, &QTcpSocket::readyRead, client, [=]() {
                QByteArray data = upstream->readAll();
                // With holdAfter 1048576, passed 1048000 and a 2000-byte read, the chunk is cut to
                // 576 bytes. Every later read is cut to 0, so the client waits on an open
                // connection that gets nothing more. mHeld belongs to the whole relay, so held()
                // fires once, not once per connection.
                if (mHoldAfter >= 0 && *passed + data.size() > mHoldAfter) {
                    data.truncate(int(std::max<qint64>(0, mHoldAfter - *passed)));
                    if (!mHeld) {
                        mHeld = true;
                        emit held();
                    }
                }
                *passed += data.size();
                // Counts only bytes actually passed on, after any cut.
                mFromServer += data.size();
                client->write(data);
            });
            // When the gateway closes or fails, the client is closed after its pending writes
            // instead of being reset.
            auto close = [=]() { client->disconnectFromHost(); };
            connect(upstream, &QTcpSocket::disconnected, client, close);
            connect(upstream, &QAbstractSocket::errorOccurred, client, close);
            // Runs on every client disconnect, whoever caused it. deleteLater is used because this
            // runs inside one of the client's own signals.
            connect(client, &QTcpSocket::disconnected, this, [=]() {
                --mOpen;
                delete pending;
                delete passed;
                client->deleteLater();
            });
            // Connects only after every handler is wired, so the connected signal cannot be
            // missed.
            upstream->connectToHost(QHostAddress::LocalHost, mUpstreamPort);
        }
    }

    QTcpServer mServer;
    quint16 mUpstreamPort;
    qint64 mHoldAfter;
    bool mHeld = false;
    int mAccepted = 0;
    int mResetBelow = 0;
    int mOpen = 0;
    int mMaxOpen = 0;
    qint64 mFromServer = 0;
};

// A stand-in store speaking HTTPS with the local repository's certificate. It answers every
// listing with `listing` and every object GET with `status` and `object`: it can send what a
// real store never would (a wrong length, other bytes than the ETag says).
class FakeStore : public QTcpServer
{
    Q_OBJECT

public:
    FakeStore(const QString &tlsDir, QByteArray listing, int status, QByteArray object)
        : mListing(std::move(listing))
        , mStatus(status)
        , mObject(std::move(object))
    {
        // The certificate and key the local repository wrote into its run folder, so the worker
        // trusts this store with the same CA file as the real one.
        QFile cert(tlsDir + QStringLiteral("/server.pem"));
        QFile key(tlsDir + QStringLiteral("/server.key"));
        if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            mCert = QSslCertificate(cert.readAll());
            // Loaded as an EC key; if loading fails the key stays null and ready() is false.
            mKey = QSslKey(key.readAll(), QSsl::Ec);
        }
        // Port 0 picks a free port, which serverPort() reports.
        listen(QHostAddress::LocalHost, 0);
    }
    // A constructor cannot report failure, so tests check this before using the store.
    bool ready() const { return isListening() && !mCert.isNull() && !mKey.isNull(); }
    // Every request's line and headers, in arrival order.
    const QList<QByteArray> &requests() const { return mRequests; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        // If the descriptor cannot be taken over, the connection is dropped.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(mCert);
        socket->setPrivateKey(mKey);
        // The store does not ask the client for a certificate.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto *request = new QByteArray;
        // Accumulates data until the blank line that ends the headers; a request body is never
        // read.
        connect(socket, &QSslSocket::readyRead, socket, [=]() {
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            mRequests.append(*request);
            // The second space-separated token is the request target. A query on the root path
            // ("/?...") gets the listing with 200, and any other target gets the configured status
            // and object.
            const QByteArray path = request->split(' ').value(1);
            const bool listing = path.startsWith("/?");
            const QByteArray body = listing ? mListing : mObject;
            const int status = listing ? 200 : mStatus;
            // Content-Length is that of the body actually sent, which may differ from the size in
            // the listing. "Connection: close" and the disconnect make each request use a new
            // connection.
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        // Frees the request buffer and the socket together.
        connect(socket, &QSslSocket::disconnected, socket, [=]() {
            delete request;
            socket->deleteLater();
        });
        // The TLS handshake starts only after the handlers are in place.
        socket->startServerEncryption();
    }

private:
    QByteArray mListing;
    int mStatus;
    QByteArray mObject;
    QSslCertificate mCert;
    QSslKey mKey;
    QList<QByteArray> mRequests;
};

} // namespace

class TstRepositoryDownloadFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void fetchesFolderFile_data();
    void fetchesFolderFile();
    void refusedFetchLeavesNothing_data();
    void refusedFetchLeavesNothing();
    void largeObjectInParallelRanges_data();
    void largeObjectInParallelRanges();
    void downloadChecks_data();
    void downloadChecks();
    void imageCache_data();
    void imageCache();
    void imageCacheStaysWithinItsBound();

    void untrustedListingValues_data();
    void untrustedListingValues();
    void keptConnection_data();
    void keptConnection();
    void fetchesAtOnce();
    // Restart or stop the gateway: keep them last.
    void gatewayRestartedBetweenFetches();
    void serverStoppedMidTransfer_data();
    void serverStoppedMidTransfer();

private:
    // Runs one worker for folder; returns its signals in order ("finish:N", "message:text").
    QStringList fetch(const QString &folder);
    QStringList fwEntries() const;
    QStringList cachedImages() const;
    void setEnv(const QByteArray &name, const QByteArray &value);

    // The run folder the tool starts the repository in: it writes its env file and TLS files
    // there.
    QTemporaryDir mRunDir{QDir::tempPath() + QStringLiteral("/kvr-lr-XXXXXX")};
    QTemporaryDir mWorkDir;
    QTemporaryDir mDataDir;
    QTemporaryDir mCacheDir;
    QString mOldCwd;
    QMap<QByteArray, QByteArray> mEnv; // what the local repository printed
    // For each variable setEnv changed, its value before the first change; cleanup() restores
    // them.
    QMap<QByteArray, QByteArray> mChangedEnv;
    // Lets cleanupTestCase stop only a repository that was actually started.
    bool mStarted = false;
};

void TstRepositoryDownloadFile::initTestCase()
{
    QVERIFY(mRunDir.isValid() && mWorkDir.isValid() && mDataDir.isValid() && mCacheDir.isValid());
    // Fetched images are kept here, never in the user's own data folder.
    qputenv("KVR_IMAGE_CACHE_DIR", mCacheDir.path().toLocal8Bit());
    // Unset, so the default bound applies except in the test that sets it.
    qunsetenv("KVR_IMAGE_CACHE_MAX_MIB");
    // The store is on loopback: never through a proxy the environment may name.
    qputenv("no_proxy", "localhost,.localhost,127.0.0.1");
    qputenv("NO_PROXY", "localhost,.localhost,127.0.0.1");
    // The tool writes NAME=value lines into the env file of the run folder.
    QVERIFY2(runTool(QStringLiteral("start"), {mRunDir.path()}), "local repository did not start");
    mStarted = true;
    const QList<QByteArray> lines = readFile(mRunDir.filePath(QStringLiteral("env"))).split('\n');
    for (const QByteArray &line : lines) {
        const int eq = line.indexOf('=');
        // The value is everything after the first '='; lines with no '=' or starting with one are
        // skipped.
        if (eq > 0)
            mEnv.insert(line.left(eq), line.mid(eq + 1));
    }
    // Each of these must be printed by the tool and is exported for the worker.
    for (const char *name : {"KVR_S3_ENDPOINT", "KVR_S3_CA_FILE", "KVR_S3_ACCESS_KEY_ID", "KVR_S3_SECRET_ACCESS_KEY",
                             "KVR_S3_BUCKET", "KVR_S3_REGION"}) {
        QVERIFY2(mEnv.contains(name), name);
        qputenv(name, mEnv.value(name));
    }

    // Objects of the tests beyond the fixtures: large ones and keys that are unsafe as names.
    const QString big = mDataDir.filePath(QStringLiteral("big"));
    const QString six = mDataDir.filePath(QStringLiteral("six"));
    const QString small = mDataDir.filePath(QStringLiteral("small"));
    // The 20 MiB object is for parallel ranged downloads, the 6 MiB one for multipart and cut
    // transfers, and the small file for the keys that are unsafe as names.
    QVERIFY(writeFile(big, randomBytes(20 * 1024 * 1024)));
    QVERIFY(writeFile(six, randomBytes(6 * 1024 * 1024)));
    QVERIFY(writeFile(small, "not to be stored\n"));
    QStringList cacheObjects;
    // Four 400 KiB objects: "cached" under CACHE/single, and a, b and c each under their own BOUND
    // folder.
    for (const char *object : {"cached", "a", "b", "c"}) {
        const QString name = QLatin1String(object);
        QVERIFY(writeFile(mDataDir.filePath(name), randomBytes(400 * 1024)));
        cacheObjects << "--put"
                     << (name == QLatin1String("cached") ? "CACHE/single/image.bin" : "BOUND/" + name + "/image.bin")
                     << mDataDir.filePath(name);
    }
    // CACHE/changed starts with the same bytes as CACHE/single. CACHE/multi is uploaded in parts,
    // so its ETag has the multipart form. BOUND/big holds the 6 MiB file, larger than a 1 MiB
    // cache.
    cacheObjects << "--put"
                 << "CACHE/changed/image.bin" << mDataDir.filePath(QStringLiteral("cached")) << "--put-multipart"
                 << "CACHE/multi/image.bin" << six << "--put"
                 << "BOUND/big/image.bin" << six;
    QVERIFY(runTool(QStringLiteral("load"), QStringList{mRunDir.path()} + cacheObjects));
    // The CUT objects are stopped mid-transfer in a single GET and in ranged GETs. The UNSAFE keys
    // end in names that cannot be used as file names. UNSAFE/marker/ is a zero-byte key ending in
    // a slash.
    QVERIFY(runTool(QStringLiteral("load"), {mRunDir.path(),
                                             "--put",
                                             "BIG/single/big.bin",
                                             big,
                                             "--put-multipart",
                                             "BIG/multi/big.bin",
                                             big,
                                             "--put",
                                             "CUT/one/six.bin",
                                             six,
                                             "--put",
                                             "CUT/ranged/big.bin",
                                             big,
                                             "--put",
                                             "UNSAFE/dotdot/..",
                                             small,
                                             "--put",
                                             "UNSAFE/dot/.",
                                             small,
                                             "--put",
                                             "UNSAFE/backslash/..\\..\\evil.bin",
                                             small,
                                             "--put",
                                             "UNSAFE/colon/C:evil.bin",
                                             small,
                                             "--put",
                                             "UNSAFE/tab/a\tb.bin",
                                             small,
                                             "--put",
                                             "UNSAFE/control/a\x01.bin",
                                             small,
                                             "--put",
                                             "UNSAFE/marker/",
                                             "/dev/null"}));

    // The worker writes into fw/ of the working directory: a private one here.
    mOldCwd = QDir::currentPath();
    // fw is created once here; init() empties it before each test.
    QVERIFY(QDir(mWorkDir.path()).mkdir(QStringLiteral("fw")));
    // The worker writes through relative paths, so the working folder is changed for the whole run
    // and restored in cleanupTestCase.
    QVERIFY(QDir::setCurrent(mWorkDir.path()));
}

void TstRepositoryDownloadFile::cleanupTestCase()
{
    // Empty only when initTestCase failed before changing the folder.
    if (!mOldCwd.isEmpty())
        QDir::setCurrent(mOldCwd);
    // Stopping gets at most 60 s.
    if (mStarted)
        QVERIFY(runTool(QStringLiteral("stop"), {mRunDir.path()}, 60000));
}

void TstRepositoryDownloadFile::init()
{
    // Relative to the working folder set in initTestCase.
    QDir fw(QStringLiteral("fw"));
    for (const QString &name : fwEntries())
        QVERIFY(fw.remove(name));
    // Every test starts with an empty image cache.
    QDir cache(mCacheDir.path());
    // Only files: the cache folder is expected to hold no subfolders.
    for (const QString &name : cache.entryList(QDir::Files | QDir::Hidden))
        QVERIFY(cache.remove(name));
}

void TstRepositoryDownloadFile::cleanup()
{
    // Puts back the value recorded before the test's first change.
    for (auto it = mChangedEnv.cbegin(); it != mChangedEnv.cend(); ++it)
        qputenv(it.key().constData(), it.value());
    mChangedEnv.clear();
    // The program takes the key pair out of the environment once it has read it: give the
    // next test the store's own pair again.
    for (const char *name : {"KVR_S3_ACCESS_KEY_ID", "KVR_S3_SECRET_ACCESS_KEY"})
        qputenv(name, mEnv.value(name));
}

void TstRepositoryDownloadFile::setEnv(const QByteArray &name, const QByteArray &value)
{
    // Records only the first original, so several changes in one test still restore the value the
    // test began with.
    if (!mChangedEnv.contains(name))
        mChangedEnv.insert(name, qgetenv(name.constData()));
    qputenv(name.constData(), value);
}

QStringList TstRepositoryDownloadFile::fwEntries() const
{
    // Hidden and system entries are included, so a leftover partial file counts too; sorted by
    // name.
    return QDir(QStringLiteral("fw"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList TstRepositoryDownloadFile::fetch(const QString &folder)
{
    QStringList events;
    // RepositoryDownloadFile runs as a QThread. Its signals reach these lambdas queued on this
    // thread, so events is only touched here while the loop runs.
    auto *worker = new RepositoryDownloadFile(nullptr, folder);
    connect(worker, &RepositoryDownloadFile::RepositoryFinish, this,
            [&events](int Stato) { events << QStringLiteral("finish:%1").arg(Stato); });
    connect(worker, &RepositoryDownloadFile::RepositoryMessage, this,
            [&events](const QString &Msg) { events << QStringLiteral("message:") + Msg; });

    // Waits in an event loop, so that a relay on this thread keeps working.
    QEventLoop loop;
    // finished comes from the worker's thread, so quit runs once the loop handles it.
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    // A cap of 300 s. If it fires first, wait(1000) fails, "timeout" is recorded, and the call
    // then waits without limit.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    if (!worker->wait(1000)) {
        qWarning("worker did not finish in time");
        events << QStringLiteral("timeout");
        worker->wait();
    }
    // Delivers worker signals still queued behind finished, so events is complete.
    QCoreApplication::processEvents(); // anything still queued
    // Safe to delete only because the thread has ended.
    delete worker;
    return events;
}

void TstRepositoryDownloadFile::fetchesFolderFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("key");

    // Listed as KVR7000/H23KB/, KVR7000/H23KB/LTE/, KVR7000/H23KB/LTE/b.bin, KVR7000/H23KB/a.bin,
    // then the sibling KVR7000/H23KBZ9Q/...: the folder's own image is taken.
    QTest::newRow("marker, LTE sub-folder, sibling prefix") << "KVR7000/H23KB"
                                                            << "KVR7000/H23KB/a.bin";
    QTest::newRow("LTE sub-folder") << "KVR7000/H23KB/LTE"
                                    << "KVR7000/H23KB/LTE/b.bin";
    QTest::newRow("sibling folder itself") << "KVR7000/H23KBZ9Q"
                                           << "KVR7000/H23KBZ9Q/c.bin";
    QTest::newRow("package: last key") << "ZR4000/APK"
                                       << "ZR4000/APK/app_2.apk";
    QTest::newRow("flashing program") << "ZR4000/BootBSL"
                                      << "ZR4000/BootBSL/Boot_BSL";
    QTest::newRow("radio firmware text") << "ZR4000/RadioFw"
                                         << "ZR4000/RadioFw/radio_V2.08.txt";
    QTest::newRow("upper-case .BIN skipped") << "ZR143/H21KB"
                                             << "ZR143/H21KB/zr143_h21kb.bin";
}

void TstRepositoryDownloadFile::fetchesFolderFile()
{
    QFETCH(QString, folder);
    QFETCH(QString, key);

    // Exactly one event: a finish with status 0 and no message.
    QCOMPARE(fetch(folder), QStringList{QStringLiteral("finish:0")});
    // The last path segment, e.g. "KVR7000/H23KB/a.bin" gives "a.bin".
    const QString name = key.section(QLatin1Char('/'), -1);
    QCOMPARE(fwEntries(), QStringList{name});
    const QByteArray expected = readFile(fixtureDir + QLatin1Char('/') + key);
    // Guards against comparing two empty arrays when the fixture path is wrong.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(readFile(QStringLiteral("fw/") + name), expected);
}

void TstRepositoryDownloadFile::refusedFetchLeavesNothing_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("setting"); // NAME=value changed for this row
    QTest::addColumn<QStringList>("events");

    // The store cannot be reached or refuses to answer.
    QTest::newRow("wrong secret") << "KVR7000/H23KB"
                                  << QByteArray("KVR_S3_SECRET_ACCESS_KEY=WrongSecret0000000000000000000000000000")
                                  << connectionError;
    // A key id the store does not know.
    QTest::newRow("unknown key id") << "KVR7000/H23KB" << QByteArray("KVR_S3_ACCESS_KEY_ID=KVRNOSUCHKEY00000000")
                                    << connectionError;
    // An empty CA file setting: the worker no longer trusts the local repository's certificate.
    QTest::newRow("server certificate not trusted")
        << "KVR7000/H23KB" << QByteArray("KVR_S3_CA_FILE=") << connectionError;
    // Nothing listens on port 1.
    QTest::newRow("nothing on the port") << "KVR7000/H23KB" << QByteArray("KVR_S3_ENDPOINT=https://localhost:1")
                                         << connectionError;
    // The control character in the key makes the listing invalid XML, which counts as a connection
    // error rather than an empty folder.
    QTest::newRow("control character (listing not XML)") << "UNSAFE/control" << QByteArray() << connectionError;
    // The store answers, but holds nothing usable for the folder.
    QTest::newRow("empty listing") << "KVR9999/NONE" << QByteArray() << noFirmware;
    // "KVR7000/H23" is only a prefix of the sibling folders, and has no image of its own.
    QTest::newRow("only sub-folder and sibling objects") << "KVR7000/H23" << QByteArray() << noFirmware;
    QTest::newRow("key ..") << "UNSAFE/dotdot" << QByteArray() << noFirmware;
    QTest::newRow("key .") << "UNSAFE/dot" << QByteArray() << noFirmware;
    QTest::newRow("backslashes") << "UNSAFE/backslash" << QByteArray() << noFirmware;
    QTest::newRow("colon") << "UNSAFE/colon" << QByteArray() << noFirmware;
    QTest::newRow("tab") << "UNSAFE/tab" << QByteArray() << noFirmware;
    QTest::newRow("folder marker only") << "UNSAFE/marker" << QByteArray() << noFirmware;
}

void TstRepositoryDownloadFile::refusedFetchLeavesNothing()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, setting);
    QFETCH(QStringList, events);
    // Splits at the first '='. For example, "KVR_S3_CA_FILE=" gives the name KVR_S3_CA_FILE and an
    // empty value.
    if (!setting.isEmpty())
        setEnv(setting.left(setting.indexOf('=')), setting.mid(setting.indexOf('=') + 1));

    // Finish 1 first, then the message; no file, not even a partial one.
    QCOMPARE(fetch(folder), events);
    QCOMPARE(fwEntries(), QStringList());
    // Nothing may be left in the working folder beside fw either, such as a temporary file.
    QCOMPARE(QDir(mWorkDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("fw")});
}

void TstRepositoryDownloadFile::largeObjectInParallelRanges_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("single-part upload (MD5 ETag)") << "BIG/single";
    QTest::newRow("multipart upload") << "BIG/multi";
}

void TstRepositoryDownloadFile::largeObjectInParallelRanges()
{
    QFETCH(QString, folder);
    // holdAfter -1 passes everything; the relay is only here to count connections.
    Relay relay(quint16(mEnv.value("KVR_LOCAL_REPOSITORY_PORT").toUInt()), -1);
    QVERIFY(relay.port() != 0);
    // The TLS session passes through the relay, so the certificate for localhost still checks.
    setEnv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(relay.port()));

    QCOMPARE(fetch(folder), QStringList{QStringLiteral("finish:0")});
    QCOMPARE(fwEntries(), QStringList{QStringLiteral("big.bin")});
    // QVERIFY rather than QCOMPARE: a failed QCOMPARE would print both 20 MiB arrays.
    QVERIFY(readFile(QStringLiteral("fw/big.bin")) == readFile(mDataDir.filePath(QStringLiteral("big"))));
    // Two or more connections must have been open at the same moment.
    QVERIFY2(relay.maxOpen() >= 2, "the object did not come over parallel connections");
}

void TstRepositoryDownloadFile::downloadChecks_data()
{
    QTest::addColumn<qint64>("listedSize");
    QTest::addColumn<QByteArray>("listedEtag");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<bool>("accepted");

    const QByteArray content = "firmware image 0123456789";
    // The hex MD5 of the content, which is the ETag of a single-part upload.
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    QTest::newRow("as listed") << qint64(content.size()) << md5 << 200 << content << true;
    // The listed size is 5 bytes more than what is served.
    QTest::newRow("shorter than listed") << qint64(content.size() + 5) << md5 << 200 << content << false;
    // The listed size is 5 bytes less than what is served.
    QTest::newRow("longer than listed") << qint64(content.size() - 5) << md5 << 200 << content << false;
    // Same length, different bytes: only the MD5 check can catch it.
    QTest::newRow("other bytes than the ETag says")
        << qint64(content.size()) << md5 << 200 << QByteArray(content).replace("0123", "4567") << false;
    // A "-2" suffix marks a multipart ETag, which is not the MD5 of the content, so only the
    // length can be checked.
    QTest::newRow("multipart ETag: length checked only")
        << qint64(content.size()) << QByteArray("0123456789abcdef0123456789abcdef-2") << 200 << content << true;
    // The listing still gets 200; only the object GET is refused.
    QTest::newRow("refused download") << qint64(content.size()) << md5 << 403 << content << false;
}

void TstRepositoryDownloadFile::downloadChecks()
{
    QFETCH(qint64, listedSize);
    QFETCH(QByteArray, listedEtag);
    QFETCH(int, status);
    QFETCH(QByteArray, served);
    QFETCH(bool, accepted);

    // Listings carry the ETag in quotes, written in the XML as &quot; entities.
    const QByteArray listing = "<ListBucketResult><Contents><Key>FAKE/image.bin</Key><Size>"
                               + QByteArray::number(listedSize) + "</Size><ETag>&quot;" + listedEtag
                               + "&quot;</ETag></Contents></ListBucketResult>";
    // The TLS files the local repository made in its run folder.
    FakeStore store(mRunDir.filePath(QStringLiteral("tls")), listing, status, served);
    QVERIFY(store.ready());
    setEnv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(store.serverPort()));

    if (accepted) {
        QCOMPARE(fetch(QStringLiteral("FAKE")), QStringList{QStringLiteral("finish:0")});
        QCOMPARE(fwEntries(), QStringList{QStringLiteral("image.bin")});
        QCOMPARE(readFile(QStringLiteral("fw/image.bin")), served);
    } else {
        // Every rejected download reports a connection error and leaves nothing in fw.
        QCOMPARE(fetch(QStringLiteral("FAKE")), connectionError);
        QCOMPARE(fwEntries(), QStringList());
    }
}

QStringList TstRepositoryDownloadFile::cachedImages() const
{
    // Only the .img entries; companion files such as the .md5 records are not listed.
    return QDir(mCacheDir.path()).entryList({QStringLiteral("*.img")}, QDir::Files, QDir::Name);
}

void TstRepositoryDownloadFile::imageCache_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("content"); // file in the data folder with the object's bytes
    QTest::addColumn<QString>("change");  // what happens between the two fetches
    QTest::addColumn<bool>("downloads");  // whether the second fetch downloads the object

    QTest::newRow("hit, MD5 ETag") << "CACHE/single"
                                   << "cached"
                                   << "" << false;
    QTest::newRow("hit, multipart ETag") << "CACHE/multi"
                                         << "six"
                                         << "" << false;
    QTest::newRow("object replaced: new ETag") << "CACHE/changed"
                                               << "cached"
                                               << "replace" << true;
    QTest::newRow("damaged entry, MD5 ETag") << "CACHE/single"
                                             << "cached"
                                             << "damage" << true;
    QTest::newRow("damaged entry, multipart ETag") << "CACHE/multi"
                                                   << "six"
                                                   << "damage" << true;
    QTest::newRow("shortened entry") << "CACHE/single"
                                     << "cached"
                                     << "shorten" << true;
    QTest::newRow("checksum record lost, multipart ETag") << "CACHE/multi"
                                                          << "six"
                                                          << "lose-md5" << true;
}

void TstRepositoryDownloadFile::imageCache()
{
    QFETCH(QString, folder);
    QFETCH(QString, content);
    QFETCH(QString, change);
    QFETCH(bool, downloads);
    // Reassigned for "replace" to the bytes the store holds after the change.
    QByteArray expected = readFile(mDataDir.filePath(content));
    QVERIFY(!expected.isEmpty());
    const QString fetched = QStringLiteral("fw/image.bin");

    // The first fetch downloads and keeps the image.
    QCOMPARE(fetch(folder), QStringList{QStringLiteral("finish:0")});
    QVERIFY(readFile(fetched) == expected);
    QCOMPARE(cachedImages().size(), 1);
    // The entry's name is not assumed; it is whichever single image is in the cache.
    const QString entry = mCacheDir.filePath(cachedImages().constFirst());
    QVERIFY(readFile(entry) == expected);

    if (change == QLatin1String("replace")) {
        // Same key and size, other bytes: the store gives it a new ETag.
        expected = randomBytes(expected.size());
        const QString replacement = mDataDir.filePath(QStringLiteral("replacement"));
        QVERIFY(writeFile(replacement, expected));
        // Same key, new random bytes of the same size.
        QVERIFY(runTool(QStringLiteral("load"), {mRunDir.path(), "--put", folder + "/image.bin", replacement}));
    } else if (change == QLatin1String("damage")) {
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The middle byte gets its 0x40 bit flipped, so the size stays the same and the content
        // differs; for example 'a' (0x61) becomes '!' (0x21).
        QVERIFY(f.seek(f.size() / 2));
        const char byte = f.peek(1).at(0);
        QCOMPARE(f.write(QByteArray(1, char(byte ^ 0x40))), qint64(1));
    } else if (change == QLatin1String("shorten")) {
        // One byte short of the object's size.
        QVERIFY(QFile::resize(entry, expected.size() - 1));
    } else if (change == QLatin1String("lose-md5")) {
        // The checksum record shares the entry's base name with .md5 instead of .img.
        QVERIFY(QFile::remove(QString(entry).replace(QLatin1String(".img"), QLatin1String(".md5"))));
    }

    // Removed so the second fetch has to produce it again, from the cache or the store.
    QVERIFY(QFile::remove(fetched));
    // The second fetch goes through a relay so the bytes coming from the store can be counted.
    Relay relay(quint16(mEnv.value("KVR_LOCAL_REPOSITORY_PORT").toUInt()), -1);
    QVERIFY(relay.port() != 0);
    setEnv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(relay.port()));
    QCOMPARE(fetch(folder), QStringList{QStringLiteral("finish:0")});
    QCOMPARE(fwEntries(), QStringList{QStringLiteral("image.bin")});
    QVERIFY(readFile(fetched) == expected);
    if (downloads) {
        // A download must have passed at least the object's size. A cache hit must stay below 64
        // KiB, well under the smallest object of 400 KiB.
        QVERIFY2(relay.fromServer() >= expected.size(),
                 qPrintable(QStringLiteral("%1 bytes came").arg(relay.fromServer())));
    } else {
        // The handshake and the listing only.
        QVERIFY2(relay.fromServer() < 64 * 1024, qPrintable(QStringLiteral("%1 bytes came").arg(relay.fromServer())));
    }

    // The cache holds a good entry for what the store holds now; a bad one is gone.
    const QStringList images = cachedImages();
    // "replace" keeps the old object's entry beside the new one; every other change must leave
    // only the rebuilt entry.
    QCOMPARE(images.size(), change == QLatin1String("replace") ? 2 : 1);
    int current = 0;
    // Exactly one entry may hold the current bytes; any other is only allowed after "replace",
    // where it holds the old object.
    for (const QString &image : images) {
        const QByteArray kept = readFile(mCacheDir.filePath(image));
        if (kept == expected)
            ++current;
        else
            QVERIFY2(change == QLatin1String("replace"), "a bad entry was kept");
    }
    QCOMPARE(current, 1);
}

void TstRepositoryDownloadFile::imageCacheStaysWithinItsBound()
{
    setEnv("KVR_IMAGE_CACHE_MAX_MIB", "1"); // room for two of the 400 KiB images
    // Maps each cache entry back to the data file whose bytes it holds, sorted by name.
    auto kept = [this]() {
        QStringList names;
        for (const QString &image : cachedImages()) {
            const QByteArray data = readFile(mCacheDir.filePath(image));
            // BOUND/big was loaded from "six", so that name marks its entry.
            for (const char *name : {"a", "b", "c", "six"}) {
                if (data == readFile(mDataDir.filePath(QLatin1String(name))))
                    names << QLatin1String(name);
            }
        }
        names.sort();
        return names;
    };

    // a and b fit; using a again makes b the least recently used, so c pushes b out.
    for (const char *folder : {"BOUND/a", "BOUND/b", "BOUND/a", "BOUND/c"}) {
        QTest::qSleep(20); // distinct file times
        QCOMPARE(fetch(QLatin1String(folder)), QStringList{QStringLiteral("finish:0")});
    }
    // A 1 MiB cache is 1024 KiB: two 400 KiB entries (800 KiB) fit, three (1200 KiB) do not.
    QCOMPARE(kept(), (QStringList{"a", "c"}));

    // An image larger than the whole cache is fetched but not kept, and evicts nothing.
    QCOMPARE(fetch(QStringLiteral("BOUND/big")), QStringList{QStringLiteral("finish:0")});
    // The 6 MiB object still reaches fw even though the cache does not keep it.
    QVERIFY(readFile(QStringLiteral("fw/image.bin")) == readFile(mDataDir.filePath(QStringLiteral("six"))));
    QCOMPARE(kept(), (QStringList{"a", "c"}));
}

// The listing comes from the network: its ETag never reaches a request header unless it is a
// well-formed entity tag, and its size is bounded before the transfer is set up.
void TstRepositoryDownloadFile::untrustedListingValues_data()
{
    QTest::addColumn<qint64>("listedSize");
    QTest::addColumn<QByteArray>("etagXml");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("ifMatch"); // the object request's If-Match line; empty: none

    const QByteArray content = "firmware image 0123456789";
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    const qint64 size = content.size();
    // A well-formed strong ETag goes into If-Match with its quotes.
    QTest::newRow("MD5 ETag bound with If-Match")
        << size << "&quot;" + md5 + "&quot;" << true << "If-Match: \"" + md5 + "\"";
    // In XML, &#13;&#10; decode to CR LF. The fetch still succeeds, but no If-Match may be sent
    // and no injected header may appear.
    QTest::newRow("line break and a header inside the ETag")
        << size << QByteArray("&quot;" + md5 + "&#13;&#10;X-Injected: 1&quot;") << true << QByteArray();
    // A weak ETag is not used for If-Match.
    QTest::newRow("weak ETag") << size << QByteArray("W/&quot;" + md5 + "&quot;") << true << QByteArray();
    // Without quotes the value is not an entity tag.
    QTest::newRow("unquoted ETag") << size << md5 << true << QByteArray();
    // A quote inside makes the tag malformed.
    QTest::newRow("ETag with a quote inside") << size << QByteArray("&quot;ab&quot;cd&quot;") << true << QByteArray();
    // 2^40 bytes: refused before any object request.
    QTest::newRow("listed size of 1 TiB") << (qint64(1) << 40) << "&quot;" + md5 + "&quot;" << false << QByteArray();
}

void TstRepositoryDownloadFile::untrustedListingValues()
{
    QFETCH(qint64, listedSize);
    QFETCH(QByteArray, etagXml);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, ifMatch);

    const QByteArray content = "firmware image 0123456789";
    const QByteArray listing = "<ListBucketResult><Contents><Key>FAKE/image.bin</Key><Size>"
                               + QByteArray::number(listedSize) + "</Size><ETag>" + etagXml
                               + "</ETag></Contents></ListBucketResult>";
    FakeStore store(mRunDir.filePath(QStringLiteral("tls")), listing, 200, content);
    QVERIFY(store.ready());
    setEnv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(store.serverPort()));

    const QStringList events = fetch(QStringLiteral("FAKE"));
    QList<QByteArray> objectRequests;
    // Listing requests start with "GET /?"; everything else asked for the object.
    for (const QByteArray &request : store.requests()) {
        if (!request.startsWith("GET /?"))
            objectRequests << request;
    }
    if (!accepted) {
        QCOMPARE(events, connectionError);
        QCOMPARE(fwEntries(), QStringList());
        // The size check must come before any object request is made.
        QVERIFY2(objectRequests.isEmpty(), "the object was asked for");
        return;
    }
    QCOMPARE(events, QStringList{QStringLiteral("finish:0")});
    QCOMPARE(readFile(QStringLiteral("fw/image.bin")), content);
    QCOMPARE(objectRequests.size(), 1);
    QByteArray sent;
    // The request is split on '\n', so each line keeps its '\r'; trimmed() removes it before the
    // comparison.
    for (const QByteArray &line : objectRequests.first().split('\n')) {
        QVERIFY2(!line.startsWith("X-Injected"), objectRequests.first().constData());
        if (line.startsWith("If-Match"))
            sent = line.trimmed();
    }
    // For rows expecting no If-Match, sent stays empty.
    QCOMPARE(sent, ifMatch);
}

// The fetches of one process share their connections: the next device's fetch goes over the
// connection the last one left open, and one the server has closed meanwhile is replaced.
void TstRepositoryDownloadFile::keptConnection_data()
{
    QTest::addColumn<QString>("between");      // what happens between the two fetches
    QTest::addColumn<int>("connectionsAfter"); // new connections the second fetch makes

    QTest::newRow("connection kept") << "" << 0;
    QTest::newRow("closed by the server while idle") << "restart" << 1;
    QTest::newRow("reset when the next request comes") << "reset" << 1;
}

void TstRepositoryDownloadFile::keptConnection()
{
    QFETCH(QString, between);
    QFETCH(int, connectionsAfter);
    const quint16 gateway = quint16(mEnv.value("KVR_LOCAL_REPOSITORY_PORT").toUInt());
    // Held in a unique_ptr so it can be destroyed and recreated on the same port.
    std::unique_ptr<Relay> relay(new Relay(gateway, -1));
    const quint16 port = relay->port();
    QVERIFY(port != 0);
    setEnv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(port));

    // Listing and download of the first fetch over one connection.
    QCOMPARE(fetch(QStringLiteral("KVR7000/H23KB")), QStringList{QStringLiteral("finish:0")});
    // One connection carried both the listing and the download.
    QCOMPARE(relay->accepted(), 1);

    // The connections counted before the second fetch; a new relay starts from 0.
    int before = 1;
    if (between == QLatin1String("restart")) {
        // The relay goes away with its connections and comes back on the same port.
        relay.reset();
        // The old relay's destructor aborted its client sockets, so the worker's kept connection
        // is dead.
        relay.reset(new Relay(gateway, -1, port));
        QCOMPARE(relay->port(), port);
        before = 0;
    } else if (between == QLatin1String("reset")) {
        // The kept connection is aborted as soon as the worker writes its next request, so the
        // worker must retry on a new one.
        relay->resetOnNextRequest();
    }
    QCOMPARE(fetch(QStringLiteral("KVR7000/H23KB/LTE")), QStringList{QStringLiteral("finish:0")});
    // a.bin from the first fetch is still there, because init() only runs between test functions.
    QCOMPARE(fwEntries(), (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
    QCOMPARE(readFile(QStringLiteral("fw/b.bin")), readFile(fixtureDir + QStringLiteral("/KVR7000/H23KB/LTE/b.bin")));
    // For "reset": 2 accepted minus 1 before gives the 1 new connection expected.
    QCOMPARE(relay->accepted() - before, connectionsAfter);
}

// Two fetches on two threads at the same time share the process's connections and TLS
// sessions under its locks: both get their image, and a connection is never used by both.
void TstRepositoryDownloadFile::fetchesAtOnce()
{
    Relay relay(quint16(mEnv.value("KVR_LOCAL_REPOSITORY_PORT").toUInt()), -1);
    QVERIFY(relay.port() != 0);
    setEnv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(relay.port()));

    const QStringList folders{QStringLiteral("KVR7000/H23KB"), QStringLiteral("KVR7000/H23KBZ9Q"),
                              QStringLiteral("ZR143/H21KB")};
    // -1 until a worker reports its finish.
    QVector<int> finished(folders.size(), -1);
    // The workers are deleted when this vector goes out of scope, after the waits below.
    std::vector<std::unique_ptr<RepositoryDownloadFile>> workers;
    QEventLoop loop;
    int running = 0;
    for (int i = 0; i < folders.size(); ++i) {
        workers.emplace_back(new RepositoryDownloadFile(nullptr, folders.at(i)));
        connect(workers.back().get(), &RepositoryDownloadFile::RepositoryFinish, this,
                [&finished, i](int Stato) { finished[i] = Stato; });
        // finished is delivered queued on this thread, only once loop.exec runs, by which time
        // running counts all three workers; so the loop quits with the last of them.
        connect(workers.back().get(), &QThread::finished, &loop, [&]() {
            if (--running == 0)
                loop.quit();
        });
    }
    // A cap of 120 s, in case a worker never finishes.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    for (auto &worker : workers) {
        ++running;
        worker->start();
    }
    loop.exec();
    // Each thread gets up to 60 s more to end.
    for (auto &worker : workers)
        QVERIFY(worker->wait(60000));
    // Delivers RepositoryFinish signals still queued.
    QCoreApplication::processEvents();

    QCOMPARE(finished, QVector<int>(folders.size(), 0));
    // Each folder's own image, one file apiece.
    QCOMPARE(fwEntries(), (QStringList{"a.bin", "c.bin", "zr143_h21kb.bin"}));
    QCOMPARE(readFile(QStringLiteral("fw/c.bin")), readFile(fixtureDir + QStringLiteral("/KVR7000/H23KBZ9Q/c.bin")));
    // Never more connections than fetches running at once.
    QVERIFY2(relay.accepted() <= folders.size(), qPrintable(QString::number(relay.accepted())));
}

// The gateway itself restarted between two fetches: the connection kept from the first one
// is dead, and the second fetch gets the image over a new one.
void TstRepositoryDownloadFile::gatewayRestartedBetweenFetches()
{
    // No relay: the endpoint is the gateway itself, as cleanup() restored it.
    QCOMPARE(fetch(QStringLiteral("KVR7000/H23KB")), QStringList{QStringLiteral("finish:0")});
    // The tool stops and starts only the gateway, not the whole local repository.
    QVERIFY(runTool(QStringLiteral("gateway"), {QStringLiteral("stop"), mRunDir.path()}, 60000));
    QVERIFY(runTool(QStringLiteral("gateway"), {QStringLiteral("start"), mRunDir.path()}));
    QCOMPARE(fetch(QStringLiteral("KVR7000/H23KB/LTE")), QStringList{QStringLiteral("finish:0")});
    QCOMPARE(readFile(QStringLiteral("fw/b.bin")), readFile(fixtureDir + QStringLiteral("/KVR7000/H23KB/LTE/b.bin")));
}

void TstRepositoryDownloadFile::serverStoppedMidTransfer_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("one GET") << "CUT/one";
    QTest::newRow("ranged GETs") << "CUT/ranged";
}

void TstRepositoryDownloadFile::serverStoppedMidTransfer()
{
    QFETCH(QString, folder);
    // Holds the server's bytes on each connection once 1 MiB has passed on it.
    Relay relay(quint16(mEnv.value("KVR_LOCAL_REPOSITORY_PORT").toUInt()), 1024 * 1024);
    QVERIFY(relay.port() != 0);
    setEnv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(relay.port()));

    // Once a megabyte of the object has passed, the gateway is stopped.
    bool stopped = false;
    // Runs on this thread, so the relay handles nothing while the stop tool runs.
    connect(&relay, &Relay::held, this, [&]() {
        stopped = runTool(QStringLiteral("gateway"), {QStringLiteral("stop"), mRunDir.path()}, 60000);
    });
    const QStringList events = fetch(folder);
    // Restarts the gateway before any check can return early.
    const bool restarted = runTool(QStringLiteral("gateway"), {QStringLiteral("start"), mRunDir.path()});

    QVERIFY(stopped);
    QVERIFY(restarted);
    // A transfer cut off midway reports a connection error and leaves no partial file.
    QCOMPARE(events, connectionError);
    QCOMPARE(fwEntries(), QStringList());
}

QTEST_GUILESS_MAIN(TstRepositoryDownloadFile)
#include "tst_repositorydownloadfile.moc"
