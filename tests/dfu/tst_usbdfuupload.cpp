// Upload against virtual devices: the image written, verified and started,
// the progress the library reports turned into events, and the failures.
#include <QStandardPaths>
#include <QtTest>

#include <functional>

#include "messageboxanswerer.h"
#include "waitfor.h"
#include "testabledfu.h"
#include "eventcollector.h"
#include "usbdfuevent.h"
#include "virtualdevices.h"
#include "dfuengine.h"
#include "virtualdevicefile.h"

using Kind = UsbDfu::usbDfuDevice_TypeDef;

namespace {

// Receives UsbDfu's progress events as the main window does.
using Owner = EventCollector;

// What the library itself passed to the callbacks, recorded on the way through.
struct LibraryCalls {
    QList<QPair<int, int>> loadBar;
    QList<QPair<int, QString>> messages;
};
LibraryCalls libraryCalls;

void recordLoadBar(int current, int total)
{
    libraryCalls.loadBar.append({current, total});
    lBar(current, total);
}

void recordMessage(int kind, const wchar_t *text)
{
    libraryCalls.messages.append({kind, QString::fromWCharArray(text)});
    DisplayMessage(kind, text);
}

void recordLibraryCalls()
{
    libraryCalls = LibraryCalls();
    displayCallBacks callbacks;
    callbacks.initProgressBar = InitPBar;
    callbacks.logMessage = recordMessage;
    callbacks.loadBar = recordLoadBar;
    setDisplayCallbacks(callbacks);
}

// Everything outside the model's application area: boot loader pages, settings table,
// backup pages.
QByteArray outsideApplication(const VirtualDevices &vd, const QString &name, quint32 appStart, quint32 appEnd)
{
    return vd.flashAt(name, 0x08000000u, int(appStart - 0x08000000u))
           + vd.flashAt(name, appEnd, int(0x08080000u - appEnd));
}

bool runTool(const QString &program, const QStringList &args, QString *error)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        *error = program + QStringLiteral(" did not run");
        return false;
    }
    *error = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A clock that only the engine's waits move: hours of "busy" take no time.
struct FakeClock {
    static quint64 &now()
    {
        static quint64 ms = 0;
        return ms;
    }
    FakeClock()
    {
        DfuEngine::setClock([] { return uint64_t(now()); }, [](uint32_t ms) { now() += ms; });
    }
    ~FakeClock() { DfuEngine::setClock({}, {}); }
};

} // namespace

class tst_UsbDfuUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void uploadWrites_data();
    void uploadWrites();
    void uploadFailures_data();
    void uploadFailures();
    void uploadWithoutDevice_data();
    void uploadWithoutDevice();
    void imageOutsideApplicationRefused_data();
    void imageOutsideApplicationRefused();
    void swappedDeviceNotWritten_data();
    void swappedDeviceNotWritten();
    void lastPageFailureKeepsOldFirmware_data();
    void lastPageFailureKeepsOldFirmware();

private:
    VirtualDevices vd;
};

void tst_UsbDfuUpload::initTestCase()
{
    QVERIFY(vd.setUp());
}

void tst_UsbDfuUpload::init()
{
    QVERIFY(vd.clear());
}

void tst_UsbDfuUpload::uploadWrites_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("image");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<QStringList>("deviceOptions");
    QTest::addColumn<QStringList>("imageOptions");

    QTest::newRow("KVR7000 bin") << "KVR7000" << UsbDfu::USBDFU_DEVICE_KVR7 << "kvr7.bin"
                                 << quint32(UsbDfu::USBDFU_KVR7_APP_START)
                                 << QStringList{"--fw-version", "4.9", "--micro", "H23KB"}
                                 << QStringList{"--version", "4.12", "--micro", "H23KB", "--date", "NEW"};
    QTest::newRow("ZR143 hex") << "ZR143" << UsbDfu::USBDFU_DEVICE_ZR143 << "zr143.hex"
                               << quint32(UsbDfu::USBDFU_ZR143_APP_START) << QStringList{"--fw-version", "2.3"}
                               << QStringList{"--version", "2.4", "--date", "NEW"};
    QTest::newRow("KVR8000 srec") << "KVR8000" << UsbDfu::USBDFU_DEVICE_KVR8 << "kvr8.srec"
                                  << quint32(UsbDfu::USBDFU_KVR8_APP_START) << QStringList{"--fw-version", "1.5"}
                                  << QStringList{"--version", "1.6", "--date", "NEW"};
}

// A good image: written, verified, started; the device leaves DFU mode, the
// object is left unconnected and without subscribers; progress arrived while
// the write ran, one event per library call, in order.
void tst_UsbDfuUpload::uploadWrites()
{
    QFETCH(QString, preset);
    QFETCH(Kind, kind);
    QFETCH(QString, image);
    QFETCH(quint32, address);
    QFETCH(QStringList, deviceOptions);
    QFETCH(QStringList, imageOptions);

    QVERIFY2(vd.vdev(QStringList{"create", preset, "dev"} + deviceOptions), qPrintable(vd.error));
    const QString path = vd.vimage(preset, image, imageOptions);
    QVERIFY2(!path.isEmpty(), qPrintable(vd.error));

    Owner owner;
    auto *dfu = new TestableDfu(&owner);
    connect(dfu, &UsbDfu::FindDeviceType, &owner, [](Kind) {});
    QCOMPARE(dfu->findDeviceTypeSubscribers(), 1);

    MessageBoxAnswerer boxes;
    QCOMPARE(dfu->Connect(kind), 0);
    QCOMPARE(dfu->CheckFile(path, kind), 0);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join(' ')));

    recordLibraryCalls();
    owner.uploading = true;
    const int result = dfu->Upload(path, address);
    owner.uploading = false;
    QCOMPARE(result, 0);

    QVERIFY(!dfu->IsConnected());
    QCOMPARE(dfu->findDeviceTypeSubscribers(), 0);

    // Progress: one load-bar event per library call, in the same order, with
    // the percentage of the formula; status texts likewise.
    QList<int> percents;
    QStringList texts;
    for (const Owner::Seen &s : owner.seen) {
        QVERIFY(s.duringUpload);
        if (s.kind == usbdfuEvent::LBAR) {
            QVERIFY(s.text.isNull());
            percents << s.percent;
        } else {
            QCOMPARE(s.kind, int(usbdfuEvent::STR));
            texts << s.text;
        }
    }
    QVERIFY(!libraryCalls.loadBar.isEmpty());
    QCOMPARE(percents.size(), libraryCalls.loadBar.size());
    for (int i = 0; i < percents.size(); ++i) {
        const int current = libraryCalls.loadBar[i].first;
        const int total = libraryCalls.loadBar[i].second;
        const int expected = int(float(qMin(current, total)) / float(total) * 100.0f);
        QCOMPARE(percents[i], expected);
        QVERIFY(percents[i] >= 0 && percents[i] <= 100);
    }
    QCOMPARE(percents.last(), 100);

    QStringList expectedTexts;
    for (const auto &m : qAsConst(libraryCalls.messages))
        expectedTexts << m.second + QLatin1Char('\n');
    QCOMPARE(texts, expectedTexts);
    const QStringList erase = texts.filter(QStringLiteral("erasing sector"));
    QVERIFY(!erase.isEmpty());
    QVERIFY2(erase.first().split(QLatin1Char(' '), Qt::SkipEmptyParts).size() >= 3, qPrintable(erase.first()));

    // The device started its code and left DFU mode.
    TestableDfu probe;
    QList<Kind> kinds;
    connect(&probe, &UsbDfu::FindDeviceType, &probe, [&](Kind k) { kinds << k; });
    probe.SearchDevice(true);
    QVERIFY(waitFor([&] { return !kinds.isEmpty(); }));
    QCOMPARE(kinds.first(), UsbDfu::USBDFU_DEVICE_NULL);
    probe.SearchDevice(false);

    // Back in its boot loader, it reports the new firmware.
    QVERIFY2(vd.vdev({"set", "dev", "dfu_mode=1"}), qPrintable(vd.error));
    QCOMPARE(dfu->Connect(kind), 0);
    QVERIFY2(dfu->GetFwVersion(kind).contains(QLatin1String(" NEW ")), qPrintable(dfu->GetFwVersion(kind)));
    QVERIFY2(dfu->GetFwVersion(kind).startsWith(imageOptions[1] + QLatin1Char(' ')),
             qPrintable(dfu->GetFwVersion(kind)));
    // The same image is now no update.
    QCOMPARE(dfu->CheckFile(path, kind), -1);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Nessun aggiornamento disponibile"));
}

void tst_UsbDfuUpload::uploadFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("clearFault"); // empty: one-shot fault
    QTest::addColumn<bool>("staysInDfu");

    QTest::newRow("write error") << "fault_write_error_addr=0x08030000"
                                 << "fault_write_error_addr=none" << true;
    QTest::newRow("write error in the first block") << "fault_write_error_addr=0x08019000"
                                                    << "fault_write_error_addr=none" << true;
    QTest::newRow("verify mismatch") << "fault_verify_mismatch_addr=0x08030010"
                                     << "fault_verify_mismatch_addr=none" << true;
    QTest::newRow("unplugged mid-write") << "fault_disconnect_percent=50"
                                         << "" << false;
    QTest::newRow("boot loader busy for hours") << "fault_stuck_busy_addr=0x08030000"
                                                << "" << true;
}

// A failed write: -1, a box saying so, unconnected, no subscribers, and the device stays
// marked as handled, so a restarted discovery is silent until it leaves.
// The page with the firmware information record is written last, so the
// failure leaves the old record: after a replug the device is recognised
// again with its old firmware, and the update can be retried.
void tst_UsbDfuUpload::uploadFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, clearFault);
    QFETCH(bool, staysInDfu);

    QVERIFY2(vd.vdev({"create", "KVR7000", "dev", "--fw-version", "4.9"}), qPrintable(vd.error));
    const QString path = vd.vimage(QStringLiteral("KVR7000"), QStringLiteral("kvr7.bin"), {"--version", "4.12"});
    QVERIFY2(!path.isEmpty(), qPrintable(vd.error));

    Owner owner;
    auto *dfu = new TestableDfu(&owner);
    connect(dfu, &UsbDfu::FindDeviceType, &owner, [](Kind) {});
    QCOMPARE(dfu->Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QVERIFY2(vd.vdev({"set", "dev", fault}), qPrintable(vd.error));

    MessageBoxAnswerer boxes;
    {
        FakeClock clock;
        const quint64 start = FakeClock::now();
        QCOMPARE(dfu->Upload(path, UsbDfu::USBDFU_KVR7_APP_START), -1);
        // Waits for a busy boot loader end within seconds, not the hours it asks for.
        QVERIFY2(FakeClock::now() - start <= 60000, qPrintable(QString::number(FakeClock::now() - start)));
    }
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Aggiornamento | Aggiornamento non riuscito")});
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    boxes.seen.clear();
    QVERIFY(!dfu->IsConnected());
    QCOMPARE(dfu->findDeviceTypeSubscribers(), 0);
    QVERIFY(dfu->mDfuParameters.usb_index != nullptr);

    QList<Kind> kinds;
    connect(dfu, &UsbDfu::FindDeviceType, &owner, [&](Kind k) { kinds << k; });
    QTimer *timer = dfu->findChild<QTimer *>();
    int ticks = 0;
    dfu->SearchDevice(true);
    connect(timer, &QTimer::timeout, &owner, [&] { ++ticks; });
    if (staysInDfu) {
        QVERIFY(waitFor([&] { return ticks >= 4; }));
        QVERIFY2(kinds.isEmpty(), "the failed device was announced again while still attached");
        QVERIFY(vd.vdev({"unplug", "dev"}));
    }
    QVERIFY(waitFor([&] { return kinds.contains(UsbDfu::USBDFU_DEVICE_NULL); }));
    if (!clearFault.isEmpty())
        QVERIFY2(vd.vdev({"set", "dev", clearFault}), qPrintable(vd.error));
    QVERIFY(vd.vdev({"plug", "dev"}));
    // The old information record is still there: the replugged device is recognised.
    QVERIFY(waitFor([&] { return kinds.contains(UsbDfu::USBDFU_DEVICE_KVR7); }));
    dfu->SearchDevice(false);

    // It reports its old firmware, the file check allows the update, and the retry succeeds.
    QCOMPARE(dfu->Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QVERIFY2(dfu->GetFwVersion(UsbDfu::USBDFU_DEVICE_KVR7).startsWith(QLatin1String("4.9 ")),
             qPrintable(dfu->GetFwVersion(UsbDfu::USBDFU_DEVICE_KVR7)));
    QCOMPARE(dfu->CheckFile(path, UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QCOMPARE(dfu->Upload(path, UsbDfu::USBDFU_KVR7_APP_START), 0);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join(' ')));
    QVERIFY2(vd.vdev({"set", "dev", "dfu_mode=1"}), qPrintable(vd.error));
    QCOMPARE(dfu->Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QVERIFY2(dfu->GetFwVersion(UsbDfu::USBDFU_DEVICE_KVR7).startsWith(QLatin1String("4.12 ")),
             qPrintable(dfu->GetFwVersion(UsbDfu::USBDFU_DEVICE_KVR7)));
}

void tst_UsbDfuUpload::uploadWithoutDevice_data()
{
    QTest::addColumn<QString>("fault"); // empty: no device at all
    QTest::addColumn<bool>("marked");

    QTest::newRow("no device") << "" << false;
    QTest::newRow("attach fails") << "fault_gone_before_attach=1" << true;
}

// Nothing reached the write: -1, the failure is shown, nothing changes but the marker.
void tst_UsbDfuUpload::uploadWithoutDevice()
{
    QFETCH(QString, fault);
    QFETCH(bool, marked);

    const QString path = vd.vimage(QStringLiteral("KVR7000"), QStringLiteral("kvr7.bin"), {"--version", "4.12"});
    QVERIFY2(!path.isEmpty(), qPrintable(vd.error));
    QVERIFY2(vd.vdev({"create", "KVR7000", "dev", "--fw-version", "4.9"}), qPrintable(vd.error));

    Owner owner;
    auto *dfu = new TestableDfu(&owner);
    connect(dfu, &UsbDfu::FindDeviceType, &owner, [](Kind) {});
    QCOMPARE(dfu->Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);
    if (fault.isEmpty())
        QVERIFY2(vd.vdev({"unplug", "dev"}), qPrintable(vd.error));
    else
        QVERIFY2(vd.vdev({"set", "dev", fault}), qPrintable(vd.error));
    dfu->mDfuParameters.usb_index = nullptr;

    MessageBoxAnswerer boxes;
    QCOMPARE(dfu->Upload(path, UsbDfu::USBDFU_KVR7_APP_START), -1);
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Aggiornamento | Aggiornamento non riuscito")});
    QVERIFY(dfu->IsConnected());
    QCOMPARE(dfu->findDeviceTypeSubscribers(), 1);
    QCOMPARE(dfu->mDfuParameters.usb_index != nullptr, marked);
    QVERIFY(owner.seen.isEmpty());
}

void tst_UsbDfuUpload::imageOutsideApplicationRefused_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("format");
    QTest::addColumn<quint32>("extra"); // address of 16 more bytes; 0: the image alone
    QTest::addColumn<bool>("accepted");

    const Kind kvr7 = UsbDfu::USBDFU_DEVICE_KVR7;
    const Kind zr143 = UsbDfu::USBDFU_DEVICE_ZR143;
    const Kind kvr8 = UsbDfu::USBDFU_DEVICE_KVR8;
    for (const char *f : {"bin", "hex", "srec"}) {
        QTest::newRow(qPrintable(QStringLiteral("KVR7000 %1 inside").arg(f))) << "KVR7000" << kvr7 << f << 0u << true;
        QTest::newRow(qPrintable(QStringLiteral("ZR143 %1 inside").arg(f))) << "ZR143" << zr143 << f << 0u << true;
        QTest::newRow(qPrintable(QStringLiteral("KVR8000 %1 inside").arg(f))) << "KVR8000" << kvr8 << f << 0u << true;
        // A .bin padded up to the settings table's last bytes.
        QTest::newRow(qPrintable(QStringLiteral("KVR7000 %1 into the settings table").arg(f)))
            << "KVR7000" << kvr7 << f << 0x0807FFF0u << false;
        QTest::newRow(qPrintable(QStringLiteral("KVR8000 %1 into the backup pages").arg(f)))
            << "KVR8000" << kvr8 << f << 0x0807E000u << false;
        QTest::newRow(qPrintable(QStringLiteral("ZR143 %1 into its settings").arg(f)))
            << "ZR143" << zr143 << f << 0x0807F000u << false;
    }
    // Images with their own addresses may name any page.
    QTest::newRow("KVR7000 hex into the boot loader") << "KVR7000" << kvr7 << "hex" << 0x08000000u << false;
    QTest::newRow("KVR7000 srec over the boot loader record") << "KVR7000" << kvr7 << "srec" << 0x08018800u << false;
    QTest::newRow("KVR8000 hex into the boot loader") << "KVR8000" << kvr8 << "hex" << 0x0801B800u << false;
    QTest::newRow("KVR8000 srec over the KVR7000 start") << "KVR8000" << kvr8 << "srec" << 0x08019000u << false;
}

// An image that reaches outside the model's application area is refused before anything
// is erased, by the check ("File non valido") and by the upload itself when called
// without it; boot loader pages, settings table and backup pages stay byte-identical
// whether the update is written or refused.
void tst_UsbDfuUpload::imageOutsideApplicationRefused()
{
    QFETCH(QString, preset);
    QFETCH(Kind, kind);
    QFETCH(QString, format);
    QFETCH(quint32, extra);
    QFETCH(bool, accepted);

    quint32 appStart = 0;
    quint32 appEnd = 0;
    switch (kind) {
    case UsbDfu::USBDFU_DEVICE_KVR7:
        appStart = UsbDfu::USBDFU_KVR7_APP_START;
        appEnd = UsbDfu::USBDFU_KVR7_APP_END;
        break;
    case UsbDfu::USBDFU_DEVICE_ZR143:
        appStart = UsbDfu::USBDFU_ZR143_APP_START;
        appEnd = UsbDfu::USBDFU_ZR143_APP_END;
        break;
    default:
        appStart = UsbDfu::USBDFU_KVR8_APP_START;
        appEnd = UsbDfu::USBDFU_KVR8_APP_END;
        break;
    }

    QVERIFY2(vd.vdev({"create", preset, "dev", "--fw-version", "1.0"}), qPrintable(vd.error));
    const QString bin = vd.vimage(preset, QStringLiteral("app.bin"), {"--version", "9.9"});
    QVERIFY2(!bin.isEmpty(), qPrintable(vd.error));
    QString image = bin;
    const QString hex = QStringLiteral("0x") + QString::number(appStart, 16);
    if (format == QLatin1String("bin")) {
        if (extra) {
            QFile f(bin);
            QVERIFY(f.open(QIODevice::Append));
            const qint64 pad = qint64(extra) + 16 - appStart - f.size();
            QVERIFY(pad > 0);
            f.write(QByteArray(int(pad), char(0xA5)));
        }
    } else {
        // Debian's srec_cat makes the hex and S-record images; a Windows build under Wine has none.
        if (QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty())
            QSKIP("srec_cat is not installed");
        image = QDir(vd.images).filePath(QStringLiteral("app.") + format);
        QStringList args{bin, "-binary", "-offset", hex};
        if (extra) {
            const QString bytes = QDir(vd.images).filePath(QStringLiteral("extra.bin"));
            QFile f(bytes);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(16, char(0xA5)));
            f.close();
            args << bytes << "-binary"
                 << "-offset" << QStringLiteral("0x") + QString::number(extra, 16);
        }
        args << "-o" << image << (format == QLatin1String("hex") ? "-intel" : "-motorola");
        QString error;
        QVERIFY2(runTool(QStringLiteral("srec_cat"), args, &error), qPrintable(error));
    }

    const QByteArray before = outsideApplication(vd, "dev", appStart, appEnd);
    QCOMPARE(before.size(), int(0x80000 - (appEnd - appStart)));
    const QByteArray app = vd.flashAt("dev", appStart, int(appEnd - appStart));

    Owner owner;
    auto *dfu = new TestableDfu(&owner);
    MessageBoxAnswerer boxes;
    QCOMPARE(dfu->Connect(kind), 0);
    if (accepted) {
        QCOMPARE(dfu->CheckFile(image, kind), 0);
        QCOMPARE(dfu->Upload(image, appStart), 0);
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join(' ')));
        QVERIFY(vd.flashAt("dev", appStart, int(appEnd - appStart)) != app);
    } else {
        QCOMPARE(dfu->CheckFile(image, kind), -1);
        QCOMPARE(dfu->Upload(image, appStart), -1);
        QCOMPARE(boxes.describe(),
                 (QStringList{QStringLiteral("File | File non valido"), QStringLiteral("File | File non valido")}));
        QCOMPARE(boxes.seen[1].icon, QMessageBox::Critical);
        QCOMPARE(vd.flashAt("dev", appStart, int(appEnd - appStart)), app);
    }
    QVERIFY(outsideApplication(vd, "dev", appStart, appEnd) == before);
}

void tst_UsbDfuUpload::swappedDeviceNotWritten_data()
{
    QTest::addColumn<QStringList>("replacement"); // kvr-vdev create arguments
    QTest::addColumn<bool>("beforeCheck");        // swapped before the file check, else after it

    const QStringList kvr8{"KVR8000", "--fw-version", "1.0"};
    const QStringList otherKvr7{"KVR7000", "--fw-version", "4.9", "--serial", "5151"};
    QTest::newRow("KVR8000 during the fetch") << kvr8 << true;
    QTest::newRow("KVR8000 during the check") << kvr8 << false;
    QTest::newRow("other KVR7000 during the fetch") << otherKvr7 << true;
    QTest::newRow("other KVR7000 during the check") << otherKvr7 << false;
}

// The collar checked is replaced by another device before the write: nothing is
// written to it, the user is told, and the newcomer is left to discovery (the marker
// is clear, the subscriptions stay) so it is announced and checked on its own.
void tst_UsbDfuUpload::swappedDeviceNotWritten()
{
    QFETCH(QStringList, replacement);
    QFETCH(bool, beforeCheck);

    QVERIFY2(vd.vdev({"create", "KVR7000", "dev", "--fw-version", "4.9", "--serial", "4242"}), qPrintable(vd.error));
    const QString path = vd.vimage(QStringLiteral("KVR7000"), QStringLiteral("kvr7.hex"), {"--version", "4.12"});
    QVERIFY2(!path.isEmpty(), qPrintable(vd.error));

    Owner owner;
    auto *dfu = new TestableDfu(&owner);
    connect(dfu, &UsbDfu::FindDeviceType, &owner, [](Kind) {});
    MessageBoxAnswerer boxes;
    QCOMPARE(dfu->Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);

    auto swap = [&] {
        QVERIFY2(vd.vdev({"unplug", "dev"}), qPrintable(vd.error));
        QVERIFY2(vd.vdev(QStringList{"create", replacement[0], "other"} + replacement.mid(1)), qPrintable(vd.error));
    };
    if (beforeCheck)
        swap();
    QCOMPARE(dfu->CheckFile(path, UsbDfu::USBDFU_DEVICE_KVR7), 0);
    if (!beforeCheck)
        swap();
    const QByteArray before = vd.flashAt("other", 0x08000000u, 0x80000);
    QCOMPARE(before.size(), 0x80000);

    QCOMPARE(dfu->Upload(path, UsbDfu::USBDFU_KVR7_APP_START), -1);
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("USB | Il dispositivo collegato non è quello controllato")});
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    QVERIFY(vd.flashAt("other", 0x08000000u, 0x80000) == before);
    QVERIFY(owner.seen.isEmpty());
    QVERIFY(!dfu->IsConnected());
    QCOMPARE(dfu->findDeviceTypeSubscribers(), 1);
    QVERIFY(dfu->mDfuParameters.usb_index == nullptr);

    // The first collar, plugged back in and checked again, takes the update.
    QVERIFY2(vd.vdev({"remove", "other"}), qPrintable(vd.error));
    QVERIFY2(vd.vdev({"plug", "dev"}), qPrintable(vd.error));
    QCOMPARE(dfu->Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QCOMPARE(dfu->CheckFile(path, UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QCOMPARE(dfu->Upload(path, UsbDfu::USBDFU_KVR7_APP_START), 0);
    QCOMPARE(boxes.seen.size(), 1);
}

void tst_UsbDfuUpload::lastPageFailureKeepsOldFirmware_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("clearFault");
    // The KVR7000 image's last page is 0x0807E800 (the information record's page).
    QTest::newRow("verify mismatch in the record") << "fault_verify_mismatch_addr=0x0807E810"
                                                   << "fault_verify_mismatch_addr=none";
    QTest::newRow("verify mismatch at the page start") << "fault_verify_mismatch_addr=0x0807E800"
                                                       << "fault_verify_mismatch_addr=none";
    QTest::newRow("write error in the last page") << "fault_write_error_addr=0x0807E820"
                                                  << "fault_write_error_addr=none";
}

// A write or verify failure inside the page holding the image's end: the page gets its
// old content back, so after a replug the collar shows its old firmware (no false "up
// to date"), the failure is shown, and the retry succeeds.
void tst_UsbDfuUpload::lastPageFailureKeepsOldFirmware()
{
    QFETCH(QString, fault);
    QFETCH(QString, clearFault);

    QVERIFY2(vd.vdev({"create", "KVR7000", "dev", "--fw-version", "4.9", "--date", "OLD"}), qPrintable(vd.error));
    const QString path = vd.vimage(QStringLiteral("KVR7000"), QStringLiteral("kvr7.srec"), {"--version", "4.12"});
    QVERIFY2(!path.isEmpty(), qPrintable(vd.error));
    const QByteArray oldPage = vd.flashAt("dev", 0x0807E800u, 2048);
    const QByteArray outside =
        outsideApplication(vd, "dev", UsbDfu::USBDFU_KVR7_APP_START, UsbDfu::USBDFU_KVR7_APP_END);

    Owner owner;
    auto *dfu = new TestableDfu(&owner);
    MessageBoxAnswerer boxes;
    QCOMPARE(dfu->Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QCOMPARE(dfu->CheckFile(path, UsbDfu::USBDFU_DEVICE_KVR7), 0);
    // A glitch that strikes once: the new content fails, the old one goes back in.
    QVERIFY2(vd.vdev({"set", "dev", fault, "fault_once=1"}), qPrintable(vd.error));
    QCOMPARE(dfu->Upload(path, UsbDfu::USBDFU_KVR7_APP_START), -1);
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Aggiornamento | Aggiornamento non riuscito")});
    QCOMPARE(vd.flashAt("dev", 0x0807E800u, 2048), oldPage);
    QVERIFY(outsideApplication(vd, "dev", UsbDfu::USBDFU_KVR7_APP_START, UsbDfu::USBDFU_KVR7_APP_END) == outside);

    QVERIFY2(vd.vdev({"unplug", "dev"}), qPrintable(vd.error));
    QVERIFY2(vd.vdev({"set", "dev", clearFault}), qPrintable(vd.error));
    QVERIFY2(vd.vdev({"plug", "dev"}), qPrintable(vd.error));
    QCOMPARE(dfu->Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QVERIFY2(dfu->GetFwVersion(UsbDfu::USBDFU_DEVICE_KVR7).startsWith(QLatin1String("4.9 OLD")),
             qPrintable(dfu->GetFwVersion(UsbDfu::USBDFU_DEVICE_KVR7)));
    QCOMPARE(dfu->CheckFile(path, UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QCOMPARE(dfu->Upload(path, UsbDfu::USBDFU_KVR7_APP_START), 0);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(outsideApplication(vd, "dev", UsbDfu::USBDFU_KVR7_APP_START, UsbDfu::USBDFU_KVR7_APP_END) == outside);
}

QTEST_MAIN(tst_UsbDfuUpload)
#include "tst_usbdfuupload.moc"
