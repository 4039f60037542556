// Upload against virtual devices: the image written, verified and started,
// the progress the library reports turned into events, and the failures.
#include <QtTest>

#include <functional>

#include "messageboxanswerer.h"
#include "waitfor.h"
#include "testabledfu.h"
#include "usbdfuevent.h"
#include "virtualdevices.h"

using Kind = UsbDfu::usbDfuDevice_TypeDef;

namespace {

// The main window's part: receives the events, notes whether they came while
// Upload was still running.
class Owner : public QObject
{
public:
    struct Seen {
        int kind;
        int percent;
        QString text;
        bool duringUpload;
    };
    QList<Seen> seen;
    bool uploading = false;

protected:
    void customEvent(QEvent *event) override
    {
        if (event->type() != USBDFU_EVENT)
            return;
        auto *e = static_cast<usbdfuEvent *>(event);
        seen.append({e->GetEventType(), e->GetPercent(), e->GetString() ? *e->GetString() : QString(), uploading});
    }
};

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
    QTest::addColumn<QString>("clearFault");   // empty: one-shot fault
    QTest::addColumn<bool>("staysInDfu");

    QTest::newRow("write error") << "fault_write_error_addr=0x08030000" << "fault_write_error_addr=none" << true;
    QTest::newRow("write error in the first block") << "fault_write_error_addr=0x08019000"
                                                    << "fault_write_error_addr=none" << true;
    QTest::newRow("verify mismatch") << "fault_verify_mismatch_addr=0x08030010" << "fault_verify_mismatch_addr=none"
                                     << true;
    QTest::newRow("unplugged mid-write") << "fault_disconnect_percent=50" << "" << false;
}

// A failed write: -1, unconnected, no subscribers, and the device stays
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
    QCOMPARE(dfu->Upload(path, UsbDfu::USBDFU_KVR7_APP_START), -1);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join(' ')));
    QVERIFY(!dfu->IsConnected());
    QCOMPARE(dfu->findDeviceTypeSubscribers(), 0);
    QVERIFY(dfu->dfuParameters.usb_index != nullptr);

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
    QTest::addColumn<QString>("fault");   // empty: no device at all
    QTest::addColumn<bool>("marked");

    QTest::newRow("no device") << "" << false;
    QTest::newRow("attach fails") << "fault_gone_before_attach=1" << true;
}

// Nothing reached the write: -1 and nothing changes but the marker.
void tst_UsbDfuUpload::uploadWithoutDevice()
{
    QFETCH(QString, fault);
    QFETCH(bool, marked);

    const QString path = vd.vimage(QStringLiteral("KVR7000"), QStringLiteral("kvr7.bin"), {"--version", "4.12"});
    QVERIFY2(!path.isEmpty(), qPrintable(vd.error));
    if (!fault.isEmpty()) {
        QVERIFY2(vd.vdev({"create", "KVR7000", "dev"}), qPrintable(vd.error));
        QVERIFY2(vd.vdev({"set", "dev", fault}), qPrintable(vd.error));
    }

    Owner owner;
    auto *dfu = new TestableDfu(&owner);
    connect(dfu, &UsbDfu::FindDeviceType, &owner, [](Kind) {});
    dfu->Connected = true;

    MessageBoxAnswerer boxes;
    QCOMPARE(dfu->Upload(path, UsbDfu::USBDFU_KVR7_APP_START), -1);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join(' ')));
    QVERIFY(dfu->IsConnected());
    QCOMPARE(dfu->findDeviceTypeSubscribers(), 1);
    QCOMPARE(dfu->dfuParameters.usb_index != nullptr, marked);
    QVERIFY(owner.seen.isEmpty());
}

QTEST_MAIN(tst_UsbDfuUpload)
#include "tst_usbdfuupload.moc"
