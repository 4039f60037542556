// UsbDfu on the real USB transport, over the libusb-1.0 stand-in: discovery, Connect with
// the identity records, CheckFile and Upload with its progress events, on devices made by
// kvr-vdev and images made by kvr-vimage; what Upload wrote is read back by dfu-util.
#include "usbdfu.h"
#include "eventcollector.h"
#include "usbdfuevent.h"
#include "messageboxanswerer.h"
#include "waitfor.h"
#include "usbstandinfixture.h"

#include <QtTest>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>

#include <functional>

using namespace usbfixture;
using Kind = UsbDfu::usbDfuDevice_TypeDef;

namespace {

// Runs one of the virtual-device tools from the build's program folder under a time limit.
bool tool(const QString &name, const QStringList &args, QString *error = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QDir(QCoreApplication::applicationDirPath()).filePath(name), args);
    bool ok = p.waitForStarted(30000) && p.waitForFinished(30000);
    if (!ok) {
        p.kill();
        p.waitForFinished(5000);
    }
    ok = ok && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error)
        *error = name + ": " + QString::fromLocal8Bit(p.readAll());
    return ok;
}

// Receives UsbDfu's progress events as the main window does.
using Owner = EventCollector;

} // namespace

class TestUsbUsbDfu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(standInLoaded(), "the test must run with the stand-in on LD_LIBRARY_PATH");
        QCOMPARE(qgetenv("KVR_FLASH_TRANSPORT"), QByteArray("usb"));
        QVERIFY(mFolder.isValid());
        // The stand-in lists the devices of this folder; kvr-vdev is given it explicitly.
        mDevices = mFolder.filePath("devices");
        qputenv("KVR_VIRTUAL_DEVICE_DIR", QFile::encodeName(mDevices));
    }
    void init()
    {
        QDir(mDevices).removeRecursively();
        QVERIFY(QDir().mkpath(mDevices));
    }

    void discoverAndConnect_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("KVR7000") << "KVR7000" << UsbDfu::USBDFU_DEVICE_KVR7
                                 << QStringList{"--fw-version", "4.12", "--serial", "123", "--model", "KVR7300"};
        QTest::newRow("ZR143") << "ZR143" << UsbDfu::USBDFU_DEVICE_ZR143
                               << QStringList{"--fw-version", "2.3", "--serial", "4000123"};
        QTest::newRow("KVR8000") << "KVR8000" << UsbDfu::USBDFU_DEVICE_KVR8
                                 << QStringList{"--fw-version", "1.5", "--serial", "70000", "--model", "KVR8000H"};
    }
    // A device plugged in is announced once by its kind, Connect reads its records through
    // libusb, and unplugging it brings the empty announcements back.
    void discoverAndConnect()
    {
        QFETCH(QString, preset);
        QFETCH(Kind, kind);
        QFETCH(QStringList, options);
        QString error;
        QVERIFY2(tool("kvr-vdev", QStringList{"--dir", mDevices, "create", preset, "dev"} + options, &error),
                 qPrintable(error));
        const Device dev{QDir(mDevices).filePath("dev.vdev").toStdString()};
        QVERIFY(DfuDeviceModel(dev.path).resetTransferCount());

        UsbDfu dfu;
        QList<Kind> kinds;
        QList<int> connects;
        connect(&dfu, &UsbDfu::FindDeviceType, &dfu, [&](Kind k) {
            kinds << k;
            if (k == kind)
                connects << dfu.Connect(k);
        });
        MessageBoxAnswerer boxes;
        dfu.SearchDevice(true);
        QVERIFY(waitFor([&] { return !connects.isEmpty(); }));
        QCOMPARE(connects.first(), 0);
        QVERIFY(dfu.IsConnected());
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join('|')));
        QVERIFY(dev.transfers() > 0); // the records came through the stand-in

        const QString version = options.at(options.indexOf("--fw-version") + 1);
        const QString serial = options.at(options.indexOf("--serial") + 1);
        if (kind == UsbDfu::USBDFU_DEVICE_ZR143) {
            QVERIFY2(dfu.GetZR143FwVersion().startsWith(version + ' '), qPrintable(dfu.GetZR143FwVersion()));
            QCOMPARE(dfu.GetZR143SerialNumber(), serial);
        } else {
            QVERIFY2(dfu.GetFwVersion(kind).startsWith(version + ' '), qPrintable(dfu.GetFwVersion(kind)));
            QCOMPARE(dfu.GetSerialNumber(kind),
                     kind == UsbDfu::USBDFU_DEVICE_KVR8 ? QString::number(70000 & 0xFFFF) : serial);
            QCOMPARE(dfu.GetModel(kind), options.at(options.indexOf("--model") + 1));
        }

        QTest::qWait(1200); // more ticks while it stays: no second announcement
        QCOMPARE(kinds.count(kind), 1);
        QVERIFY(tool("kvr-vdev", {"--dir", mDevices, "unplug", "dev"}));
        const int from = kinds.size();
        QVERIFY(waitFor([&] { return kinds.mid(from).contains(UsbDfu::USBDFU_DEVICE_NULL); }));
        dfu.SearchDevice(false);
    }

    // CheckFile accepts a newer image; Upload writes, verifies and starts it through libusb,
    // with progress events reaching 100 %; dfu-util reads back what was written.
    void checkAndUploadWithProgress()
    {
        QString error;
        QVERIFY2(tool("kvr-vdev", {"--dir", mDevices, "create", "KVR7000", "dev", "--fw-version", "4.9"}, &error),
                 qPrintable(error));
        const QString image = mFolder.filePath("kvr7.bin");
        QVERIFY2(tool("kvr-vimage", {"KVR7000", image, "--version", "4.12", "--date", "NEW"}, &error),
                 qPrintable(error));
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const Device dev{QDir(mDevices).filePath("dev.vdev").toStdString()};

        Owner owner;
        auto *dfu = new UsbDfu(&owner);
        MessageBoxAnswerer boxes;
        QCOMPARE(dfu->Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);
        QCOMPARE(dfu->CheckFile(image, UsbDfu::USBDFU_DEVICE_KVR7), 0);
        QVERIFY(DfuDeviceModel(dev.path).resetTransferCount());
        QCOMPARE(dfu->Upload(image, UsbDfu::USBDFU_KVR7_APP_START), 0);
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join('|')));
        QVERIFY(dev.transfers() > uint64_t(bytes.size() / 2048)); // at least one transfer per block

        QList<int> percents;
        QStringList texts;
        for (const Owner::Seen &s : qAsConst(owner.seen)) {
            if (s.kind == usbdfuEvent::LBAR)
                percents << s.percent;
            else if (s.kind == usbdfuEvent::STR)
                texts << s.text;
        }
        QVERIFY(percents.size() > 2);
        for (int p : qAsConst(percents))
            QVERIFY(p >= 0 && p <= 100);
        QCOMPARE(percents.last(), 100);
        QVERIFY2(!texts.filter("erasing sector").isEmpty(), qPrintable(texts.join('|')));

        // Started: the device left DFU mode. Back in its boot loader, dfu-util reads the image.
        VirtualDeviceState st;
        QVERIFY(dev.state(&st));
        QVERIFY(!st.dfuMode);
        QVERIFY(dev.enterDfu());
        const QString back = mFolder.filePath("back.bin");
        QFile::remove(back);
        QProcess p;
        p.setProcessEnvironment(standInEnvironment(dfuUtil(), mDevices));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(dfuUtil(),
                {"-a", "0", "-s", QString("0x%1:%2").arg(UsbDfu::USBDFU_KVR7_APP_START, 0, 16).arg(bytes.size()), "-U",
                 back});
        QVERIFY(p.waitForStarted(30000));
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            QFAIL("dfu-util did not finish");
        }
        QVERIFY2(p.exitCode() == 0, p.readAll().constData());
        QFile b(back);
        QVERIFY(b.open(QIODevice::ReadOnly));
        QVERIFY(b.readAll() == bytes);
    }

private:
    QTemporaryDir mFolder;
    QString mDevices;
};

QTEST_MAIN(TestUsbUsbDfu)
#include "tst_usb_usbdfu.moc"
