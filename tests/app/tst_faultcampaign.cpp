// A seeded fault campaign through the real window: the collars, the tracker and the handheld
// are updated against their real peers (virtual DFU devices, the local S3 repository behind a
// link relay, the emulated handheld behind Debian's adb), and every trial injects exactly one
// fault at a point drawn from the seed across the whole run:
//
//   usb-unplug, usb-error, usb-stall   at control transfer k of the update (identity check,
//                                      erase, write, read-back, last page, start; a third of
//                                      the draws among the last 40)
//   verify-mismatch                    one byte stored wrong at address a (half of the draws
//                                      in the pages around the image's end)
//   repository-cut                     connection c cut after byte b from the store
//   gateway-killed                     the store's gateway killed after byte b of connection c
//   corrupt-object                     the object arrives with one byte changed at offset b
//                                      (a stand-in store, the listed ETag unchanged)
//   adb-drop                           the debug-bridge server drops out at service s
//   flasher-no-final-line              the radio flasher ends without its final line, n runs
//   install-refused                    the handheld refuses the package
//
// After each trial the device is plugged in again (or the handheld reconnected) and these
// must hold: success shown exactly when the device holds the new image (or reports the new
// versions); boot loader pages, settings table and backup pages byte-identical; the device
// recognised again and a retry without the fault successful; nothing left in fw/ or the
// temporary folder, no process left behind. A violation names the seed and the trial:
//
//   KVR_FAULTS_SEED=S KVR_FAULTS_TRIAL=I tst_faultcampaign     replays one trial
//   KVR_FAULTS_TRIALS=N                                        runs trials 0..N-1
//   KVR_FAULTS_POINT=P[,P...] (with KVR_FAULTS_TRIAL)          the same fault kind and flow at
//                                                              point P instead of the drawn one
//
// The last line is "faults: trials=N violations=V seed=S known_limitations=L seconds=T".
#include <QtTest>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSslKey>
#include <QSslSocket>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <random>
#include <unistd.h>

#include "windowprobe.h"
#include "adb.h"
#include "appbench.h"
#include "mainwindow.h"

using namespace appbench;

namespace {

const QString Done = QStringLiteral("Info | Aggiornamento Fatto!");
const QString NoUpdate = QStringLiteral("Aggiornamento | Nessun aggiornamento disponibile");
const QString NewApp = QStringLiteral("3.1.0-AD");
const QString OldApp = QStringLiteral("3.0.0-AD");
const QString NewRadio = QStringLiteral("02.08");
const QString OldRadio = QStringLiteral("02.07");
const quint32 FlashBase = 0x08000000;

enum Flow {
    Kvr7,
    Zr143,
    Kvr8,
    Handheld,
    FlowCount
};
enum Fault {
    UsbUnplug,
    UsbError,
    UsbStall,
    VerifyMismatch,
    RepositoryCut,
    GatewayKilled,
    CorruptObject,
    AdbDrop,
    FlasherNoFinalLine,
    InstallRefused,
    FaultCount
};

const char *flowName(int f)
{
    static const char *names[] = {"KVR7000", "ZR143", "KVR8000", "ZR4000"};
    return names[f];
}

const char *faultName(int f)
{
    static const char *names[] = {
        "usb-unplug",     "usb-error",      "usb-stall", "verify-mismatch",       "repository-cut",
        "gateway-killed", "corrupt-object", "adb-drop",  "flasher-no-final-line", "install-refused"};
    return names[f];
}

struct Collar {
    const char *preset;
    QStringList options; // kvr-vdev create
    const char *folder;
    QStringList image; // kvr-vimage, after preset and file
    quint32 appStart;
    quint32 appEnd;
};

const Collar &collar(int flow)
{
    static const Collar collars[] = {
        {"KVR7000",
         {"--micro", "H23KB", "--fw-version", "3.12", "--date", "OLD", "--serial", "4242"},
         "KVR7000/H23KB",
         {"--version", "3.20", "--micro", "H23KB", "--date", "NEW"},
         0x08019000,
         0x0807F000},
        {"ZR143",
         {"--device-id", "0x461", "--fw-version", "2.3", "--date", "OLD", "--serial", "99"},
         "ZR143/H23KB",
         {"--version", "3.1", "--date", "NEW"},
         0x08000000,
         0x0807F000},
        {"KVR8000",
         {"--fw-version", "1.5", "--date", "OLD", "--serial", "7"},
         "KVR8000/W902RQX",
         {"--version", "2.1", "--micro", "W902RQX", "--date", "NEW"},
         0x0801C000,
         0x0807E000},
    };
    return collars[flow];
}

bool noDevicePanel(QWidget &w)
{
    return !child<QPushButton>(w, "UpDateFirmware")->isEnabled() && child<QLabel>(w, "FwVersion")->text() == H19;
}

bool handheldShown(QWidget &w)
{
    return child<QLabel>(w, "label_zr4000")->isVisible()
           && child<QLabel>(w, "Modello")->text() == QLatin1String("ZR4000")
           && child<QPushButton>(w, "UpDateFirmware")->isEnabled();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files left in a folder (sub-folders included, hidden ones too).
QStringList leftIn(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Processes whose parent is this test, and debug-bridge servers anywhere on the machine.
QStringList processesLeft()
{
    QStringList out;
    const QByteArray self = QByteArray::number(qint64(getpid()));
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        const int close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        QByteArray cmdline = readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        cmdline.replace('\0', ' ');
        if (fields.size() > 1 && fields.at(1) == self && fields.at(0) != "Z")
            out << pid + QLatin1Char(' ') + QString::fromLocal8Bit(cmdline.trimmed());
        else if (cmdline.contains("fork-server"))
            out << pid + QLatin1Char(' ') + QString::fromLocal8Bit(cmdline.trimmed());
    }
    return out;
}

// A header value of a virtual device file.
QString headerValue(const QByteArray &file, const char *key)
{
    const QByteArray header = file.left(4096);
    const QByteArray k = QByteArray("\n") + key + '=';
    const int at = header.indexOf(k);
    if (at < 0)
        return QString();
    const int from = at + k.size();
    return QString::fromLatin1(header.mid(from, header.indexOf('\n', from) - from));
}

// The link relay in front of the gateway (tools/local-repository/link).
class Link
{
public:
    bool start(quint16 upstream, const QStringList &options)
    {
        process.start(QStringLiteral(KVR_SOURCE_DIR "/tools/local-repository/link"),
                      QStringList{"--upstream", QString::number(upstream), "--owner-pid",
                                  QString::number(QCoreApplication::applicationPid()), "--max-seconds", "600"}
                          + options);
        if (!process.waitForStarted(10000))
            return false;
        while (!output.contains('\n')) {
            if (!process.waitForReadyRead(10000))
                return false;
            output += process.readAllStandardOutput();
        }
        if (!output.startsWith("port="))
            return false;
        port = quint16(output.mid(5, output.indexOf('\n') - 5).toUInt());
        return port != 0;
    }
    // Bytes from the store per connection, once the relay has ended.
    QList<qint64> stop()
    {
        if (port == 0)
            return {};
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
        output += process.readAllStandardOutput();
        QMap<int, qint64> bytes;
        for (const QByteArray &line : output.split('\n')) {
            if (!line.startsWith("connection="))
                continue;
            const QList<QByteArray> parts = line.split(' ');
            bytes[parts.value(0).mid(11).toInt()] = parts.value(1).mid(11).toLongLong();
        }
        return bytes.values();
    }
    // Whether the cut (or the kill) happened; known once the relay has ended.
    bool struck() const { return output.contains("cut="); }

    quint16 port = 0;
    QByteArray output;

private:
    QProcess process;
};

// A stand-in store on the gateway's certificate: it passes every request on to the gateway
// and hands the object's body back with one byte changed, keeping its headers (and so the
// listed length and ETag).
class CorruptingStore : public QTcpServer
{
public:
    CorruptingStore(const QString &tlsDir, quint16 gatewayPort, QString objectSuffix, qint64 offset)
        : gatewayPort(gatewayPort)
        , suffix(std::move(objectSuffix))
        , offset(offset)
    {
        cert = QSslCertificate(readAll(tlsDir + QStringLiteral("/server.pem")));
        key = QSslKey(readAll(tlsDir + QStringLiteral("/server.key")), QSsl::Ec);
        listen(QHostAddress::LocalHost, 0);
    }
    bool ready() const { return isListening() && !cert.isNull() && !key.isNull(); }
    std::atomic<bool> changed{false};

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *client = new QSslSocket(this);
        if (!client->setSocketDescriptor(descriptor)) {
            delete client;
            return;
        }
        client->setLocalCertificate(cert);
        client->setPrivateKey(key);
        client->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto *upstream = new QSslSocket(client);
        upstream->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto *state = new Exchange;
        connect(client, &QSslSocket::readyRead, client, [=] {
            state->request += client->readAll();
            const int end = state->request.indexOf("\r\n\r\n");
            if (end < 0 || state->sent)
                return;
            state->sent = true;
            // One request per connection: the gateway closes after its answer.
            const int lineEnd = state->request.indexOf("\r\n");
            state->request.insert(lineEnd + 2, "Connection: close\r\n");
            const QByteArray line = state->request.left(lineEnd);
            state->object =
                line.startsWith("GET ") && line.split(' ').value(1).split('?').value(0).endsWith(suffix.toUtf8());
            upstream->connectToHostEncrypted(QStringLiteral("localhost"), gatewayPort);
        });
        connect(upstream, &QSslSocket::encrypted, client, [=] { upstream->write(state->request); });
        connect(upstream, &QSslSocket::readyRead, client, [=] {
            QByteArray data = upstream->readAll();
            if (state->object) {
                if (state->bodyAt < 0) {
                    state->head += data;
                    const int end = state->head.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    state->bodyAt = 0;
                    data = state->head.mid(end + 4);
                    client->write(state->head.left(end + 4));
                }
                const qint64 at = offset - state->bodyAt;
                if (at >= 0 && at < data.size() && state->head.startsWith("HTTP/1.1 20")) {
                    data[int(at)] = char(data.at(int(at)) ^ 0x5A);
                    changed = true;
                }
                state->bodyAt += data.size();
            }
            client->write(data);
        });
        auto close = [=] { client->disconnectFromHost(); };
        connect(upstream, &QSslSocket::disconnected, client, close);
        connect(upstream, &QAbstractSocket::errorOccurred, client, close);
        connect(client, &QSslSocket::disconnected, this, [=] {
            delete state;
            client->deleteLater();
        });
        client->startServerEncryption();
    }

private:
    struct Exchange {
        QByteArray request;
        QByteArray head;
        bool sent = false;
        bool object = false;
        qint64 bodyAt = -1;
    };
    quint16 gatewayPort;
    QString suffix;
    qint64 offset;
    QSslCertificate cert;
    QSslKey key;
};

// The stand-in store runs in a thread of its own: the window blocks its own thread while
// it fetches.
class StoreThread : public QThread
{
public:
    StoreThread(QString tlsDir, quint16 gatewayPort, QString suffix, qint64 offset)
        : tlsDir(std::move(tlsDir))
        , gatewayPort(gatewayPort)
        , suffix(std::move(suffix))
        , offset(offset)
    {}
    ~StoreThread() override
    {
        quit();
        wait();
    }
    // Starts the store; its port, or 0.
    quint16 open()
    {
        start();
        listening.acquire();
        return port;
    }
    bool changed() const { return struck; }

protected:
    void run() override
    {
        CorruptingStore store(tlsDir, gatewayPort, suffix, offset);
        port = store.ready() ? store.serverPort() : 0;
        listening.release();
        exec();
        struck = store.changed.load();
    }

private:
    QString tlsDir;
    quint16 gatewayPort;
    QString suffix;
    qint64 offset;
    quint16 port = 0;
    std::atomic<bool> struck{false};
    QSemaphore listening;
};

struct Trial {
    int index = 0;
    int flow = Kvr7;
    int fault = UsbUnplug;
    qint64 point = 0;   // transfer, address, byte, service or runs, as the fault needs
    int connection = 0; // repository faults

    QString text() const
    {
        QString p;
        switch (fault) {
        case VerifyMismatch:
            p = QStringLiteral("address=0x%1").arg(point, 8, 16, QLatin1Char('0'));
            break;
        case RepositoryCut:
        case GatewayKilled:
            p = QStringLiteral("connection=%1 byte=%2").arg(connection).arg(point);
            break;
        case CorruptObject:
            p = QStringLiteral("byte=%1").arg(point);
            break;
        case AdbDrop:
            p = QStringLiteral("service=%1").arg(point);
            break;
        case FlasherNoFinalLine:
            p = QStringLiteral("runs=%1").arg(point);
            break;
        case InstallRefused:
            p = QStringLiteral("-");
            break;
        default:
            p = QStringLiteral("transfer=%1").arg(point);
        }
        return QStringLiteral("flow=%1 fault=%2 %3")
            .arg(QLatin1String(flowName(flow)), QLatin1String(faultName(fault)), p);
    }
};

// What a clean update of a flow looks like, measured once: control transfers of the update
// (collars), services after the press (handheld), bytes from the store per connection.
struct Reference {
    bool measured = false;
    qint64 transfers = 0;
    qint64 services = 0;
    QList<qint64> connectionBytes;
    qint64 imageSize = 0;
    quint32 pageSize = 2048;
};

} // namespace

class TestFaultCampaign : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void campaign();

private:
    Trial draw(quint64 seed, int index);
    bool measure(int flow, QString *why);
    // Runs one trial; an empty list means every invariant held.
    QStringList run(const Trial &trial);
    QStringList runCollar(const Trial &trial);
    QStringList runHandheld(const Trial &trial);
    // Sets the repository endpoint for a fault (a relay or a stand-in), empty when none.
    bool routeRepository(const Trial &trial, Link &link, std::unique_ptr<StoreThread> &store);
    void restoreRepository(const Trial &trial);
    QStringList leftovers(Bench &bench);
    // Processes started during the trial that outlive it (after a grace of seconds).
    QString processesBehind() const;

    QByteArray image(int flow) const
    {
        return readAll(fixtures.filePath(QLatin1String(collar(flow).folder) + "/image.bin"));
    }

    QTemporaryDir fixtures;
    LocalRepository repository;
    QString struckNote;          // whether a relay's fault struck in the last trial
    QString limitation;          // the known limitation the last trial ran into, if any
    QList<qint64> measuredBytes; // bytes from the store per connection in the last trial
    QByteArray endpoint;
    quint16 gatewayPort = 0;
    Reference reference[FlowCount];
    QStringList baseline;
};

void TestFaultCampaign::initTestCase()
{
    QVERIFY(fixtures.isValid());
    for (int flow = Kvr7; flow <= Kvr8; ++flow) {
        const Collar &c = collar(flow);
        QVERIFY(QDir().mkpath(fixtures.filePath(QLatin1String(c.folder))));
        QString error;
        QVERIFY2(
            runProgram(binDir() + QStringLiteral("/kvr-vimage"),
                       QStringList{QLatin1String(c.preset), fixtures.filePath(QLatin1String(c.folder) + "/image.bin")}
                           + c.image,
                       nullptr, &error, 30000),
            qPrintable(error));
    }
    QDir root(fixtures.path());
    QVERIFY(root.mkpath("ZR4000/APK") && root.mkpath("ZR4000/BootBSL") && root.mkpath("ZR4000/RadioFw"));
    QVERIFY(QFile::copy(QStringLiteral(KVR_SOURCE_DIR "/tests/handheld/fixtures/solvak-3.1.0-AD.apk"),
                        root.filePath("ZR4000/APK/solvak-3.1.0-AD.apk")));
    QVERIFY(writeFile(root.filePath("ZR4000/BootBSL/Boot_BSL"), "\x7f"
                                                                "ELF radio module loader\n"));
    QVERIFY(writeFile(root.filePath("ZR4000/RadioFw/RFM_V2.08.txt"), "RFM firmware V2.08\n:10000000\n"));
    QVERIFY2(repository.start(fixtures.path()), qPrintable(repository.error));
    endpoint = qgetenv("KVR_S3_ENDPOINT");
    gatewayPort = quint16(endpoint.mid(endpoint.lastIndexOf(':') + 1).toUInt());
    QVERIFY(gatewayPort != 0);
    baseline = processesLeft();
}

void TestFaultCampaign::cleanupTestCase()
{
    QVERIFY2(repository.stop(), qPrintable(repository.error));
}

Trial TestFaultCampaign::draw(quint64 seed, int index)
{
    // Each trial has a generator of its own, so that one trial replays alone.
    std::seed_seq sequence{quint32(seed), quint32(seed >> 32), quint32(index)};
    std::mt19937_64 random(sequence);
    // A share of n: points scale with the measured size, which for the repository's
    // connections varies by a few bytes from run to run.
    auto below = [&](qint64 n) {
        const double share = double(random() >> 11) / double(quint64(1) << 53);
        return n > 0 ? std::min<qint64>(qint64(share * double(n)), n - 1) : 0;
    };

    Trial t;
    t.index = index;
    t.fault = index % FaultCount;
    switch (t.fault) {
    case AdbDrop:
    case FlasherNoFinalLine:
    case InstallRefused:
        t.flow = Handheld;
        break;
    case RepositoryCut:
    case GatewayKilled:
    case CorruptObject:
        t.flow = int(below(FlowCount));
        break;
    default:
        t.flow = int(below(Kvr8 + 1));
    }
    const Reference &r = reference[t.flow];
    switch (t.fault) {
    case UsbUnplug:
    case UsbError:
    case UsbStall:
        // A third of the draws among the update's last 40 transfers: the pages around the
        // image's end, written and read back last, and the start of the new code.
        t.point = below(3) == 0 ? std::max<qint64>(1, r.transfers - 39 + below(40)) : 1 + below(r.transfers);
        break;
    case VerifyMismatch: {
        const quint32 start = collar(t.flow).appStart;
        const qint64 lastPage = (start + r.imageSize - 1 - FlashBase) / r.pageSize;
        if (below(2) == 0) {
            // The page holding the image's end and the two before it.
            const qint64 page = lastPage - below(3);
            const qint64 from = std::max<qint64>(page * r.pageSize + FlashBase, start);
            const qint64 to = std::min<qint64>((page + 1) * r.pageSize + FlashBase, start + r.imageSize);
            t.point = from + below(to - from);
        } else {
            t.point = start + below(r.imageSize);
        }
        break;
    }
    case RepositoryCut:
    case GatewayKilled:
        t.connection = int(below(r.connectionBytes.size()));
        t.point = below(r.connectionBytes.value(t.connection));
        break;
    case CorruptObject:
        t.point = below(r.imageSize);
        break;
    case AdbDrop:
        t.point = 1 + below(r.services);
        break;
    case FlasherNoFinalLine:
        t.point = 1 + below(3);
        break;
    default:
        break;
    }
    return t;
}

void TestFaultCampaign::campaign()
{
    const quint64 seed =
        qEnvironmentVariableIsSet("KVR_FAULTS_SEED") ? qgetenv("KVR_FAULTS_SEED").toULongLong() : 20261213;
    int first = 0;
    int count =
        qEnvironmentVariableIsSet("KVR_FAULTS_TRIALS") ? qEnvironmentVariableIntValue("KVR_FAULTS_TRIALS") : FaultCount;
    if (qEnvironmentVariableIsSet("KVR_FAULTS_TRIAL")) {
        first = qEnvironmentVariableIntValue("KVR_FAULTS_TRIAL");
        count = 1;
    }

    // Points given by hand replace the drawn one of a single trial.
    QList<qint64> points;
    if (count == 1)
        for (const QByteArray &p : qgetenv("KVR_FAULTS_POINT").split(','))
            if (!p.trimmed().isEmpty())
                points << p.trimmed().toLongLong(nullptr, 0);

    int violations = 0;
    int limitations = 0;
    int trials = 0;
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < std::max(count, int(points.size())); ++n) {
        const int i = first + (points.isEmpty() ? n : 0);
        // The draw needs the reference of the flow it picks: a first draw tells the flow.
        Trial t = draw(seed, i);
        QString why;
        if (!reference[t.flow].measured)
            QVERIFY2(measure(t.flow, &why),
                     qPrintable(QStringLiteral("clean %1 update: %2").arg(flowName(t.flow), why)));
        t = draw(seed, i);
        if (!points.isEmpty())
            t.point = points.at(n);
        ++trials;
        limitation.clear();
        const QStringList broken = run(t);
        limitations += broken.isEmpty() && !limitation.isEmpty() ? 1 : 0;
        const QString verdict = !broken.isEmpty() ? QStringLiteral("VIOLATION ") + broken.join(QStringLiteral("; "))
                                : limitation.isEmpty() ? QStringLiteral("ok")
                                                       : QStringLiteral("known limitation: ") + limitation;
        std::printf("faults: trial=%d %s%s %s\n", i, qPrintable(t.text()), qPrintable(struckNote), qPrintable(verdict));
        if (!broken.isEmpty()) {
            ++violations;
            std::printf("faults: replay with KVR_FAULTS_SEED=%llu KVR_FAULTS_TRIAL=%d%s\n", (unsigned long long)seed, i,
                        points.isEmpty() ? "" : qPrintable(QStringLiteral(" KVR_FAULTS_POINT=%1").arg(t.point)));
        }
        std::fflush(stdout);
    }
    std::printf("faults: trials=%d violations=%d seed=%llu known_limitations=%d seconds=%.1f\n", trials, violations,
                (unsigned long long)seed, limitations, clock.elapsed() / 1000.0);
    std::fflush(stdout);
    QCOMPARE(violations, 0);
}

bool TestFaultCampaign::measure(int flow, QString *why)
{
    Reference &r = reference[flow];
    Trial clean;
    clean.flow = flow;
    clean.fault = -1;
    const QStringList broken = run(clean);
    r.connectionBytes = measuredBytes;
    if (!broken.isEmpty()) {
        *why = broken.join(QStringLiteral("; "));
        return false;
    }
    if (flow != Handheld) {
        r.imageSize = image(flow).size();
        if (r.transfers <= 0 || r.imageSize <= 0) {
            *why = QStringLiteral("nothing measured");
            return false;
        }
    } else {
        r.imageSize = readAll(fixtures.filePath("ZR4000/APK/solvak-3.1.0-AD.apk")).size();
    }
    r.measured = true;
    std::printf("faults: clean %s update: transfers=%lld services=%lld connections=%d\n", flowName(flow),
                (long long)r.transfers, (long long)r.services, int(r.connectionBytes.size()));
    return true;
}

QStringList TestFaultCampaign::run(const Trial &trial)
{
    return trial.flow == Handheld ? runHandheld(trial) : runCollar(trial);
}

bool TestFaultCampaign::routeRepository(const Trial &trial, Link &link, std::unique_ptr<StoreThread> &store)
{
    if (trial.fault < 0) {
        // A clean update, measured: the relay only counts.
        if (!link.start(gatewayPort, {}))
            return false;
        qputenv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(link.port));
    } else if (trial.fault == RepositoryCut || trial.fault == GatewayKilled) {
        QStringList options{"--cut-after-bytes", QString::number(trial.point), "--cut-connection",
                            QString::number(trial.connection)};
        if (trial.fault == GatewayKilled)
            options << "--kill-pid-file" << repository.gatewayPidFile();
        if (!link.start(gatewayPort, options))
            return false;
        qputenv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(link.port));
    } else if (trial.fault == CorruptObject) {
        const QString ca = qEnvironmentVariable("KVR_S3_CA_FILE");
        store.reset(new StoreThread(QFileInfo(ca).path(), gatewayPort,
                                    trial.flow == Handheld ? QStringLiteral(".apk") : QStringLiteral("image.bin"),
                                    trial.point));
        const quint16 port = store->open();
        if (port == 0)
            return false;
        qputenv("KVR_S3_ENDPOINT", "https://localhost:" + QByteArray::number(port));
    }
    return true;
}

void TestFaultCampaign::restoreRepository(const Trial &trial)
{
    qputenv("KVR_S3_ENDPOINT", endpoint);
    if (trial.fault == GatewayKilled && !repository.gateway(QStringLiteral("start")))
        qWarning("the gateway did not start again: %s", qPrintable(repository.error));
}

QStringList TestFaultCampaign::leftovers(Bench &bench)
{
    QStringList out;
    for (const char *folder : {"fw", "tmp"}) {
        QStringList files = leftIn(bench.path(QLatin1String(folder)));
        // The emulated handheld keeps its own storage there.
        files = files.filter(QRegularExpression(QStringLiteral("^(?!.*/handheld-emulator-)")));
        if (!files.isEmpty())
            out << QStringLiteral("left in %1: %2").arg(QLatin1String(folder), files.join(QLatin1Char(' ')));
    }
    return out;
}

QString TestFaultCampaign::processesBehind() const
{
    QStringList extra;
    const bool gone = QTest::qWaitFor(
        [&] {
            extra = processesLeft();
            for (const QString &p : baseline)
                extra.removeAll(p);
            return extra.isEmpty();
        },
        5000);
    return gone ? QString() : QStringLiteral("processes left: ") + extra.join(QStringLiteral(", "));
}

QStringList TestFaultCampaign::runCollar(const Trial &trial)
{
    QStringList broken;
    const Collar &c = collar(trial.flow);
    const QByteArray newImage = image(trial.flow);
    Bench bench(false);
    if (!bench.ready || !bench.vdev(QStringList{"create", QLatin1String(c.preset), "dev"} + c.options)
        || !bench.vdev({"set", "dev", "busy_erase_ms=0", "busy_program_ms=0"}))
        return {QStringLiteral("bench: ") + bench.error};
    const QString plugged = bench.devices + QStringLiteral("/dev.vdev");
    const QString unplugged = bench.devices + QStringLiteral("/unplugged/dev.vdev");
    auto file = [&] { return QFileInfo::exists(plugged) ? readAll(plugged) : readAll(unplugged); };
    auto flash = [&] { return file().mid(4096); };
    const quint32 appFrom = c.appStart - FlashBase, appTo = c.appEnd - FlashBase;
    auto outside = [&](const QByteArray &f) { return f.left(int(appFrom)) + f.mid(int(appTo)); };
    auto holdsNew = [&](const QByteArray &f) { return f.mid(int(appFrom), newImage.size()) == newImage; };
    const QByteArray before = flash();
    if (holdsNew(before))
        return {QStringLiteral("the device holds the new image before the update")};

    Link link;
    std::unique_ptr<StoreThread> store;
    if (!routeRepository(trial, link, store))
        return {QStringLiteral("the repository fault could not be set up")};
    auto restore = qScopeGuard([&] { restoreRepository(trial); });

    BoxAnswerer boxes;
    {
        MainWindow w;
        w.show();
        if (!QTest::qWaitFor([&] { return identityShown(w); }, 20000))
            return {QStringLiteral("the device was not recognised before the update")};

        // The fault is armed in the same step that counts the update's transfers from zero.
        QStringList arm{"set", "dev", "transfers=0"};
        if (trial.fault == UsbUnplug || trial.fault == UsbError || trial.fault == UsbStall)
            arm << QStringLiteral("fault_transfer=%1").arg(trial.point)
                << QStringLiteral("fault_transfer_kind=%1")
                       .arg(QLatin1String(trial.fault == UsbUnplug  ? "unplug"
                                          : trial.fault == UsbError ? "error"
                                                                    : "stall"));
        if (trial.fault == VerifyMismatch)
            arm << QStringLiteral("fault_verify_mismatch_addr=0x%1").arg(trial.point, 8, 16, QLatin1Char('0'))
                << "fault_once=1";
        if (!bench.vdev(arm))
            return {QStringLiteral("bench: ") + bench.error};
        QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
        if (trial.fault < 0) {
            reference[trial.flow].transfers = headerValue(file(), "transfers").toLongLong();
            reference[trial.flow].pageSize = headerValue(file(), "page_size").toUInt();
        }
        // Messages of the download arrive queued.
        QTest::qWait(200);
        const bool success = boxes.describe().contains(Done);
        const QByteArray after = flash();
        const QString outcome = boxes.describe().join(QStringLiteral(" + "));

        // The cable pulled in the last page's window (every other page of the new image in
        // place): the page that holds the information record may be lost, and a cut during
        // its read-back leaves the complete image unconfirmed. Both are known limitations.
        const qint64 lastPage =
            (appFrom + newImage.size() - 1) / reference[trial.flow].pageSize * reference[trial.flow].pageSize;
        const bool inLastPageWindow =
            trial.fault == UsbUnplug
            && after.mid(int(appFrom), int(lastPage - appFrom)) == newImage.left(int(lastPage - appFrom));
        if (inLastPageWindow && !success && holdsNew(after))
            limitation = QStringLiteral("unplugged while the last page was read back: the new image is complete, "
                                        "the window says the update failed");
        // 1: success shown exactly when the device holds the new image.
        else if (success != holdsNew(after))
            broken << QStringLiteral("success shown=%1 but new image on the device=%2 (boxes: %3)")
                          .arg(success)
                          .arg(holdsNew(after))
                          .arg(outcome);
        if (trial.fault < 0 && !success)
            broken << QStringLiteral("clean update failed: ") + outcome;
        // 2: nothing outside the application area changed.
        if (outside(after) != outside(before))
            broken << QStringLiteral("pages outside the application area changed");
        // 4: nothing left behind.
        broken << leftovers(bench);
        restore.dismiss();
        restoreRepository(trial);

        // 3: plugged in again, recognised, and a retry without the fault succeeds.
        bench.vdev({"set", "dev", "fault_transfer=none", "fault_verify_mismatch_addr=none"});
        // The window first sees the device gone (unplugged, or started into its new code).
        const bool started = headerValue(file(), "dfu_mode") == QLatin1String("0");
        if (!QFileInfo::exists(unplugged) && !started)
            bench.vdev({"unplug", "dev"});
        if (!QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000))
            broken << QStringLiteral("the device, gone, is still shown");
        if (started)
            bench.vdev({"set", "dev", "dfu_mode=1"});
        else
            bench.vdev({"plug", "dev"});
        if (!QTest::qWaitFor([&] { return identityShown(w); }, 20000)) {
            if (inLastPageWindow && !holdsNew(after))
                limitation = QStringLiteral("unplugged while the last page was erased or written: "
                                            "the information record is lost, the device is not recognised");
            else
                broken << QStringLiteral("not recognised after the fault (%1)").arg(outcome);
        } else if (trial.fault >= 0) {
            const int seen = boxes.seen.size();
            QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
            QTest::qWait(200);
            const QStringList retry = boxes.describe().mid(seen);
            const QString expected = holdsNew(after) ? NoUpdate : Done;
            if (retry != QStringList{expected})
                broken << QStringLiteral("retry: %1 (first: %2)").arg(retry.join(QStringLiteral(" + ")), outcome);
            if (!holdsNew(flash()))
                broken << QStringLiteral("the retry did not leave the new image");
            if (outside(flash()) != outside(before))
                broken << QStringLiteral("pages outside the application area changed by the retry");
            broken << leftovers(bench);
        }
    }
    measuredBytes = link.stop();
    if (store) {
        store->quit();
        store->wait();
    }
    struckNote = (trial.fault == RepositoryCut || trial.fault == GatewayKilled)
                     ? QString::fromLatin1(link.struck() ? " struck=1" : " struck=0")
                 : trial.fault == CorruptObject
                     ? QString::fromLatin1(store && store->changed() ? " struck=1" : " struck=0")
                     : QString();
    store.reset();
    broken << processesBehind();
    broken.removeAll(QString());
    return broken;
}

QStringList TestFaultCampaign::runHandheld(const Trial &trial)
{
    QStringList broken;
    Bench bench(true);
    if (!bench.ready)
        return {QStringLiteral("bench not ready")};
    const QString arm = bench.path(QStringLiteral("armed"));
    QStringList scenario{"--app-version", OldApp, "--radio-version", OldRadio};
    if (trial.fault == AdbDrop)
        // The connections open at that moment are cut; the next command finds the server
        // again, as the client finds a server it has started anew.
        scenario << "--drop-at" << QString::number(trial.point) << "--drop-arm-file" << arm << "--drop-ms"
                 << "0";
    if (trial.fault == FlasherNoFinalLine)
        scenario << "--flash-fail" << QString::number(trial.point) << "--flash-failure"
                 << "no-final-line";
    if (trial.fault == InstallRefused)
        scenario << "--install-fail";
    if (!bench.startHandheld(scenario))
        return {QStringLiteral("emulator: ") + bench.error};

    Link link;
    std::unique_ptr<StoreThread> store;
    if (!routeRepository(trial, link, store))
        return {QStringLiteral("the repository fault could not be set up")};
    auto restore = qScopeGuard([&] { restoreRepository(trial); });

    // What the handheld reports: the installed version (as the window shows it) and the
    // radio module's firmware (the emulator's record of its flashes).
    auto radio = [&] {
        QString version = OldRadio;
        for (const QString &line : bench.handheldLog())
            if (line.startsWith(QLatin1String("radio-version ")))
                version = line.mid(14);
        return version;
    };

    BoxAnswerer boxes;
    {
        MainWindow w;
        w.show();
        if (!QTest::qWaitFor([&] { return handheldShown(w); }, 20000))
            return {QStringLiteral("the handheld was not recognised before the update")};
        Adb::Timeouts limits = Adb::GetIstance()->timeouts();
        limits.radioFlashMs = 20000;
        Adb::GetIstance()->setTimeouts(limits);

        const int logBefore = bench.handheldLog().size();
        writeFile(arm, "1");
        QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
        if (trial.fault < 0) {
            QStringList services;
            for (const QString &line : bench.handheldLog().mid(logBefore))
                if (line.startsWith(QLatin1String("service shell:")) || line == QLatin1String("service sync:"))
                    services << QString::number(services.size() + 1) + QLatin1Char(' ') + line.mid(8);
            reference[Handheld].services = services.size();
            std::printf("faults: the services of a handheld update: %s\n",
                        qPrintable(services.join(QStringLiteral(" | "))));
        }
        QTest::qWait(200);
        const bool success = boxes.describe().contains(Done);
        const QString outcome = boxes.describe().join(QStringLiteral(" + "));
        broken << leftovers(bench);
        restore.dismiss();
        restoreRepository(trial);

        // Reconnected: a new session with the handheld as the fault left it.
        const bool recognised = QTest::qWaitFor([&] { return handheldShown(w); }, 20000);
        const QString app = child<QLabel>(w, "FwVersion")->text();
        const QString module = radio();
        if (!recognised)
            broken << QStringLiteral("not recognised after the fault (%1)").arg(outcome);
        // 1: success shown exactly when the handheld reports the new versions.
        const bool updated = app == NewApp && module == NewRadio;
        if (success != updated)
            broken << QStringLiteral("success shown=%1 but application %2, radio module %3 (boxes: %4)")
                          .arg(success)
                          .arg(app, module, outcome);
        if (trial.fault < 0 && !success)
            broken << QStringLiteral("clean update failed: ") + outcome;

        if (trial.fault >= 0 && recognised) {
            QStringList again{"--radio-version", module};
            if (app == QLatin1String("N/D"))
                again << "--no-app";
            else
                again << "--app-version" << app;
            if (!bench.startHandheld(again)) {
                broken << QStringLiteral("emulator: ") + bench.error;
            } else if (!QTest::qWaitFor(
                           [&] { return handheldShown(w) && child<QLabel>(w, "FwVersion")->text() == app; }, 20000)) {
                broken << QStringLiteral("not recognised after reconnecting");
            } else {
                const int seen = boxes.seen.size();
                QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
                QTest::qWait(200);
                const QStringList retry = boxes.describe().mid(seen);
                const QString expected = success ? NoUpdate : Done;
                if (retry != QStringList{expected})
                    broken << QStringLiteral("retry: %1 (first: %2)").arg(retry.join(QStringLiteral(" + ")), outcome);
                if (QTest::qWaitFor([&] { return handheldShown(w); }, 20000)
                    && (child<QLabel>(w, "FwVersion")->text() != NewApp || (radio() != NewRadio && module != NewRadio)))
                    broken << QStringLiteral("the retry did not leave the new versions");
                broken << leftovers(bench);
            }
        }
    }
    bench.stopHandheld();
    measuredBytes = link.stop();
    if (store) {
        store->quit();
        store->wait();
    }
    struckNote = (trial.fault == RepositoryCut || trial.fault == GatewayKilled)
                     ? QString::fromLatin1(link.struck() ? " struck=1" : " struck=0")
                 : trial.fault == CorruptObject
                     ? QString::fromLatin1(store && store->changed() ? " struck=1" : " struck=0")
                     : QString();
    store.reset();
    broken << processesBehind();
    broken.removeAll(QString());
    return broken;
}

QTEST_MAIN(TestFaultCampaign)
#include "tst_faultcampaign.moc"
