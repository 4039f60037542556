// Discovery ticks and Connect against virtual DFU devices made by kvr-vdev.
#include <QtTest>
#include <QTimer>

#include <functional>

#include "messageboxanswerer.h"
#include "waitfor.h"
#include "testabledfu.h"
#include "virtualdevices.h"

using Kind = UsbDfu::usbDfuDevice_TypeDef;

namespace {

// What discovery announced, and how many times its timer fired.
struct Announcements {
    // Every FindDeviceType emission, in the order it came.
    QList<Kind> kinds;
    // Raised by the handler countTicks attaches to the discovery timer.
    int ticks = 0;

    void listen(TestableDfu &dfu)
    {
        // Uses dfu as context, so the connection ends when the object under test is destroyed.
        QObject::connect(&dfu, &UsbDfu::FindDeviceType, &dfu, [this](Kind kind) { kinds << kind; });
    }
    // Counts timeouts; call after discovery was started, so each count follows its tick.
    void countTicks(TestableDfu &dfu)
    {
        // The first QTimer child of dfu is taken to be the discovery timer.
        QTimer *timer = dfu.findChild<QTimer *>();
        QVERIFY(timer);
        QObject::connect(timer, &QTimer::timeout, timer, [this] { ++ticks; });
    }
    bool waitTicks(int n)
    {
        // Counted from now, so it waits for n more timeouts, not n in total.
        const int target = ticks + n;
        // Uses the 20-second default of waitFor.
        return waitFor([&] { return ticks >= target; });
    }
    bool waitKind(Kind kind, int from)
    {
        // Only announcements at index `from` or later count, so an earlier one of the same kind
        // does not end the wait.
        return waitFor([&] { return kinds.mid(from).contains(kind); });
    }
    int count(Kind kind) const { return int(kinds.count(kind)); }
};

// Raw bytes of a record, to compare copies byte for byte.
QByteArray bytesOf(const info_TypeDef &info)
{
    return QByteArray(reinterpret_cast<const char *>(&info), sizeof info);
}

} // namespace

class tst_UsbDfuDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void nothingAttached();
    void discovery_data();
    void discovery();
    void bootLoaderUpdateLine();
    void handheldWins();
    void swapWhileHandlerRuns();

    void connectReadsRecords_data();
    void connectReadsRecords();
    void microCodeSubstitution();
    void connectFailures_data();
    void connectFailures();

private:
    // Shared by every test function: set up once, emptied before each function and each data row.
    VirtualDevices vd;
};

void tst_UsbDfuDiscovery::initTestCase()
{
    // Makes the private folder the working directory and points the flash library at its devices/
    // folder; the library reads that choice only once.
    QVERIFY(vd.setUp());
}

void tst_UsbDfuDiscovery::init()
{
    // Runs before every test function and every data row, so each starts with no device.
    QVERIFY(vd.clear());
}

// NULL on every tick; starting twice still gives one tick per timeout.
void tst_UsbDfuDiscovery::nothingAttached()
{
    TestableDfu dfu;
    Announcements seen;
    seen.listen(dfu);
    QTimer *timer = dfu.findChild<QTimer *>();
    QVERIFY(timer);
    // Constructing UsbDfu does not start discovery.
    QVERIFY(!timer->isActive());

    QCOMPARE(dfu.SearchDevice(true), 0);
    // The second start must not add a second timer or a second connection; the tick count below
    // proves one announcement per timeout.
    QCOMPARE(dfu.SearchDevice(true), 0);
    seen.countTicks(dfu);
    // Default period is 500 ms, repeating.
    QCOMPARE(timer->interval(), 500);
    QVERIFY(!timer->isSingleShot());

    QVERIFY(seen.waitTicks(4));
    // With nothing attached NULL is announced on every tick, not just once.
    QCOMPARE(seen.kinds.size(), seen.ticks);
    QCOMPARE(seen.count(UsbDfu::USBDFU_DEVICE_NULL), seen.kinds.size());

    // Stopping returns 0 and halts the timer.
    QCOMPARE(dfu.SearchDevice(false), 0);
    QVERIFY(!timer->isActive());
}

void tst_UsbDfuDiscovery::discovery_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("set"); // kvr-vdev set argument, if any
    QTest::addColumn<Kind>("kind");   // NULL: never announced

    QTest::newRow("KVR7000") << "KVR7000" << QStringList() << "" << UsbDfu::USBDFU_DEVICE_KVR7;
    QTest::newRow("KVR70") << "KVR7000" << QStringList{"--line", "KVR70"} << "" << UsbDfu::USBDFU_DEVICE_KVR7;
    QTest::newRow("KVR7-LTE") << "KVR7000" << QStringList{"--line", "KVR7-LTE"} << "" << UsbDfu::USBDFU_DEVICE_KVR7;
    QTest::newRow("KVR7BLU") << "KVR7000" << QStringList{"--line", "KVR7BLU"} << "" << UsbDfu::USBDFU_DEVICE_KVR7;
    QTest::newRow("ZR143") << "ZR143" << QStringList() << "" << UsbDfu::USBDFU_DEVICE_ZR143;
    QTest::newRow("KVR8000") << "KVR8000" << QStringList() << "" << UsbDfu::USBDFU_DEVICE_KVR8;
    // A line that no model matches is never announced.
    QTest::newRow("unknown line") << "KVR7000" << QStringList{"--line", "KVR7X"} << "" << UsbDfu::USBDFU_DEVICE_NULL;
    // Line matching is case-sensitive: a lower-case KVR8000 is unknown.
    QTest::newRow("lower case") << "KVR8000" << QStringList{"--line", "kvr8000"} << "" << UsbDfu::USBDFU_DEVICE_NULL;
    // The device is present but its records cannot be read, so it is never announced.
    QTest::newRow("read refused") << "KVR7000" << QStringList() << "read_protected=1" << UsbDfu::USBDFU_DEVICE_NULL;
}

// One announcement per appearance; again after unplug and replug, and after
// discovery was stopped and started. Unknown devices are never announced.
void tst_UsbDfuDiscovery::discovery()
{
    QFETCH(QString, preset);
    QFETCH(QStringList, options);
    QFETCH(QString, set);
    QFETCH(Kind, kind);

    QVERIFY2(vd.vdev(QStringList{"create", preset, "dev"} + options), qPrintable(vd.error));
    if (!set.isEmpty())
        QVERIFY2(vd.vdev({"set", "dev", set}), qPrintable(vd.error));

    TestableDfu dfu;
    // Pretends an earlier connection, so the unknown-device branch can show that ticks leave the
    // flag cleared.
    dfu.mConnected = true;
    // Many looks per row: a tenth of a second each instead of half a second.
    dfu.setSearchPeriod(100);
    Announcements seen;
    seen.listen(dfu);
    dfu.SearchDevice(true);
    seen.countTicks(dfu);

    // Unlike an empty bus, which announces NULL on every tick, an unknown or unreadable device
    // produces no announcement at all.
    if (kind == UsbDfu::USBDFU_DEVICE_NULL) {
        QVERIFY(seen.waitTicks(4));
        QVERIFY2(seen.kinds.isEmpty(), qPrintable(QStringLiteral("%1 announcements").arg(seen.kinds.size())));
        QVERIFY(!dfu.IsConnected());
        // Once it leaves, the empty list is announced again.
        QVERIFY(vd.vdev({"unplug", "dev"}));
        // Index 0 is enough, as nothing at all was announced before.
        QVERIFY(seen.waitKind(UsbDfu::USBDFU_DEVICE_NULL, 0));
        return;
    }

    QVERIFY(seen.waitKind(kind, 0));
    QVERIFY(seen.waitTicks(3));
    // Three more ticks with the same device stay silent: one announcement per appearance.
    QCOMPARE(seen.kinds, QList<Kind>{kind});

    QVERIFY(vd.vdev({"unplug", "dev"}));
    // Unplugging is announced as NULL.
    QVERIFY(seen.waitKind(UsbDfu::USBDFU_DEVICE_NULL, 0));
    QVERIFY(seen.waitTicks(2));
    // NULL ticks do not repeat the earlier kind.
    QCOMPARE(seen.count(kind), 1);

    // From here on only announcements after the replug are looked at.
    int from = seen.kinds.size();
    QVERIFY(vd.vdev({"plug", "dev"}));
    QVERIFY(seen.waitKind(kind, from));
    QVERIFY(seen.waitTicks(3));
    QCOMPARE(seen.count(kind), 2);
    QCOMPARE(seen.kinds.last(), kind);

    from = seen.kinds.size();
    dfu.SearchDevice(false);
    // Restarting discovery forgets the device last seen, so it is announced again though it never
    // left.
    dfu.SearchDevice(true);
    QVERIFY(seen.waitKind(kind, from));
    QVERIFY(seen.waitTicks(3));
    // Exactly one announcement after the restart, with no NULL before it.
    QCOMPARE(seen.kinds.mid(from), QList<Kind>{kind});
}

// A collar running the boot-loader update image is found as a KVR7000, and
// Connect, run from inside the tick as the main window does, questions it.
void tst_UsbDfuDiscovery::bootLoaderUpdateLine()
{
    // KVR7BLU is the boot-loader update line, found as a KVR7000.
    QVERIFY2(vd.vdev({"create", "KVR7000", "dev", "--line", "KVR7BLU"}), qPrintable(vd.error));

    TestableDfu dfu;
    Announcements seen;
    seen.listen(dfu);
    QList<int> results;
    // Connect runs inside the FindDeviceType handler, that is inside the timer's tick, and its
    // question box runs a nested event loop there.
    connect(&dfu, &UsbDfu::FindDeviceType, &dfu, [&](Kind kind) {
        if (kind == UsbDfu::USBDFU_DEVICE_KVR7)
            results << dfu.Connect(kind);
    });

    MessageBoxAnswerer boxes;
    // The first question is refused with Cancel and the second accepted with OK.
    boxes.answers = {QMessageBox::Cancel, QMessageBox::Ok};
    dfu.SearchDevice(true);
    seen.countTicks(dfu);
    QVERIFY(waitFor([&] { return results.size() == 1; }));
    QCOMPARE(results[0], -1);
    QVERIFY(!dfu.IsConnected());
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Dispositivo non riconosciuto"));
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Vuoi Continuare ?"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    // The question offers both OK and Cancel, unlike the single-button warnings.
    QCOMPARE(boxes.seen[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(!boxes.seen[0].parent);

    // Ticks while the device stays: no second question.
    QVERIFY(seen.waitTicks(3));
    // No further announcement while the collar stays, so Connect is not called again.
    QCOMPARE(results.size(), 1);

    // Found again after a restart of discovery; this time the user goes on.
    dfu.SearchDevice(false);
    dfu.SearchDevice(true);
    QVERIFY(waitFor([&] { return results.size() == 2; }));
    // Accepting the question connects, and the hardware version ends with the device's line.
    QCOMPARE(results[1], 0);
    QVERIFY(dfu.IsConnected());
    QCOMPARE(boxes.seen.size(), 2);
    QVERIFY2(dfu.GetHwVersion(UsbDfu::USBDFU_DEVICE_KVR7).endsWith(QLatin1String(" KVR7BLU")),
             qPrintable(dfu.GetHwVersion(UsbDfu::USBDFU_DEVICE_KVR7)));
    // Two announcements in all, one per start of discovery.
    QCOMPARE(seen.count(UsbDfu::USBDFU_DEVICE_KVR7), 2);
}

// With a handheld attached, every tick reports it and DFU devices are not
// looked at. The handheld is the emulated one, reached through Debian's adb.
void tst_UsbDfuDiscovery::handheldWins()
{
    const QString adbClient = QStringLiteral("/usr/lib/android-sdk/platform-tools/adb");
    const QString emulator = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("handheld-emulator"));
    // Skipped rather than failed when the bridge client is not installed.
    if (!QFileInfo::exists(adbClient))
        QSKIP("Debian's adb is not installed (scripts/setup installs it)");
    QVERIFY2(QFileInfo::exists(emulator), "handheld-emulator is not built");

    QVERIFY2(vd.vdev({"create", "KVR7000", "dev"}), qPrintable(vd.error));

    const QString portFile = vd.root.filePath(QStringLiteral("adb-port"));
    // An old port file is removed first, so the wait below sees only this emulator's port.
    QFile::remove(portFile);
    QProcess handheld;
    // Port 0 lets the emulator choose a free port, which it writes to the port file.
    handheld.start(emulator, {"--port", "0", "--port-file", portFile, "--lifetime", "120"});
    QVERIFY(handheld.waitForStarted(30000));
    // Waits up to 30 s until the emulator has written a non-empty port file.
    QVERIFY(waitFor([&] { return QFileInfo(portFile).size() > 0; }, 30000));
    QFile port(portFile);
    QVERIFY(port.open(QIODevice::ReadOnly));
    const QByteArray portNumber = port.readAll().trimmed();

    const QString home = vd.root.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // adb/ is made in the working directory, the private folder setUp chose, and the client linked
    // into it is the bridge that discovery looks for there.
    QVERIFY(QDir().mkpath(QStringLiteral("adb")));
    QVERIFY(QFile::link(adbClient, QStringLiteral("adb/adb")));
    // ADB_SERVER_SOCKET makes the adb client talk to the emulator's port instead of a default
    // server.
    qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:" + portNumber);
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points at an empty folder inside the private root for as long as the test runs.
    qputenv("HOME", QFile::encodeName(home));

    // Runs on every exit, failed checks included: removes the bridge link, restores the
    // environment and stops the emulator, so later tests see no handheld.
    auto cleanUp = qScopeGuard([&] {
        QFile::remove(QStringLiteral("adb/adb"));
        qunsetenv("ADB_SERVER_SOCKET");
        qputenv("HOME", oldHome);
        handheld.kill();
        handheld.waitForFinished(5000);
    });

    TestableDfu dfu;
    Announcements seen;
    seen.listen(dfu);
    dfu.SearchDevice(true);
    seen.countTicks(dfu);
    QVERIFY(seen.waitTicks(4));
    QCOMPARE(seen.kinds.size(), seen.ticks);
    // Every tick announces the handheld, though a KVR7000 is plugged in all along.
    QCOMPARE(seen.count(UsbDfu::USBDFU_DEVICE_ZR4000), seen.kinds.size());

    // The handheld goes away: the waiting DFU collar is found.
    handheld.kill();
    handheld.waitForFinished(5000);
    const int from = seen.kinds.size();
    // Once the handheld is gone, a later tick announces the waiting collar.
    QVERIFY(seen.waitKind(UsbDfu::USBDFU_DEVICE_KVR7, from));
}

void tst_UsbDfuDiscovery::connectReadsRecords_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("expected");

    // Collars: firmware, table, serial, model, hardware, topic, locator, radio, GSM.
    QTest::newRow("KVR7000") << "KVR7000" << UsbDfu::USBDFU_DEVICE_KVR7
                             << QStringList{"--fw-version",
                                            "4.12",
                                            "--bl-version",
                                            "1.0",
                                            "--line",
                                            "KVR7-LTE",
                                            "--micro",
                                            "H23KBZ9Q",
                                            "--date",
                                            "2024-05-06",
                                            "--serial",
                                            "123",
                                            "--model",
                                            "KVR7300",
                                            "--gsm",
                                            "--radio-locator",
                                            "310",
                                            "--tab-version",
                                            "9",
                                            "--hw",
                                            "2.1",
                                            "--year",
                                            "2023",
                                            "--month",
                                            "4"}
                             << QStringList{"4.12 2024-05-06 H23KBZ9Q",
                                            "9",
                                            "123",
                                            "KVR7300",
                                            "2.1-H23KBZ9Q KVR7-LTE",
                                            "20230400123",
                                            "310",
                                            "1",
                                            "1"};
    // With the codes apart, the firmware text shows the firmware's H21KA while the hardware text
    // shows the boot loader's H23KB; without --gsm and a radio locator the topic is empty and the
    // rest read 0.
    QTest::newRow("KVR7000 micro codes differ")
        << "KVR7000" << UsbDfu::USBDFU_DEVICE_KVR7
        << QStringList{"--fw-version", "3.12", "--micro", "H21KA",   "--bl-micro", "H23KB", "--date",        "D",
                       "--serial",     "5",    "--model", "KVR7100", "--hw",       "1.3",   "--tab-version", "2"}
        << QStringList{"3.12 D H21KA", "2", "5", "KVR7100", "1.3-H23KB KVR7", "", "0", "0", "0"};
    // The serial read back is 4464, which is 70000 minus 65536, while the GSM topic still carries
    // 70000 padded to ten digits.
    QTest::newRow("KVR8000") << "KVR8000" << UsbDfu::USBDFU_DEVICE_KVR8
                             << QStringList{"--fw-version", "1.6",   "--date",        "2024-07-08",
                                            "--serial",     "70000", "--model",       "KVR8000H",
                                            "--hw",         "3.0",   "--year",        "2024",
                                            "--month",      "11",    "--tab-version", "4",
                                            "--gsm"}
                             << QStringList{"1.6 2024-07-08 W902RQX", "4", "4464", "KVR8000H", "3.0-W902RQX",
                                            "2024110000070000",       "0", "0",    "1"};
    // An erased table reads as all-ones values: 4294967295, 65535, 255.255, both flags set, and a
    // model of 32 replacement characters; no GSM topic is built.
    QTest::newRow("KVR8000 erased table")
        << "KVR8000" << UsbDfu::USBDFU_DEVICE_KVR8
        << QStringList{"--fw-version", "1.6", "--date", "D", "--erased-table"}
        << QStringList{"1.6 D W902RQX", "4294967295", "65535", QString(32, QChar(0xFFFD)), "255.255-W902RQX", "",
                       "65535",         "1",          "1"};

    // Tracker: firmware, table, serial, model, hardware.
    QTest::newRow("ZR143 H21KA") << "ZR143" << UsbDfu::USBDFU_DEVICE_ZR143
                                 << QStringList{"--fw-version", "2.3",     "--date",        "D",  "--micro", "H21KA",
                                                "--serial",     "4000123", "--tab-version", "5",  "--hw",    "1.2",
                                                "--device-id",  "0x415",   "--flash-kib",   "512"}
                                 << QStringList{"2.3 D H21KA", "5", "4000123", "ZR143", "1.2-H21KA"};
    QTest::newRow("ZR143 H21KB") << "ZR143" << UsbDfu::USBDFU_DEVICE_ZR143
                                 << QStringList{"--fw-version", "2.3", "--date",        "D",     "--micro",     "H21KB",
                                                "--hw",         "1.2", "--device-id",   "0x415", "--flash-kib", "1024",
                                                "--serial",     "7",   "--tab-version", "5"}
                                 << QStringList{"2.3 D H21KB", "5", "7", "ZR143", "1.2-H21KB"};
    QTest::newRow("ZR143 H23KB") << "ZR143" << UsbDfu::USBDFU_DEVICE_ZR143
                                 << QStringList{"--fw-version",  "2.3", "--date",      "D",     "--micro",  "H23KB",
                                                "--hw",          "1.2", "--device-id", "0x461", "--serial", "7",
                                                "--tab-version", "5"}
                                 << QStringList{"2.3 D H23KB", "5", "7", "ZR143", "1.2-H23KB"};
    // A flash size the code does not list leaves the micro name after the hyphen empty.
    QTest::newRow("ZR143 flash size not listed")
        << "ZR143" << UsbDfu::USBDFU_DEVICE_ZR143
        << QStringList{"--fw-version", "2.3",   "--date",      "D",    "--micro",  "H21KA", "--hw",          "1.2",
                       "--device-id",  "0x415", "--flash-kib", "2048", "--serial", "7",     "--tab-version", "5"}
        << QStringList{"2.3 D H21KA", "5", "7", "ZR143", "1.2-"};
    // Likewise for a chip id the code does not list.
    QTest::newRow("ZR143 chip not listed")
        << "ZR143" << UsbDfu::USBDFU_DEVICE_ZR143
        << QStringList{"--fw-version", "2.3",   "--date",      "D",   "--micro",  "H21KA", "--hw",          "1.2",
                       "--device-id",  "0x444", "--flash-kib", "512", "--serial", "7",     "--tab-version", "5"}
        << QStringList{"2.3 D H21KA", "5", "7", "ZR143", "1.2-"};
}

// Records read through the flash library land at the right offsets.
void tst_UsbDfuDiscovery::connectReadsRecords()
{
    QFETCH(QString, preset);
    QFETCH(Kind, kind);
    QFETCH(QStringList, options);
    QFETCH(QStringList, expected);

    QVERIFY2(vd.vdev(QStringList{"create", preset, "dev"} + options), qPrintable(vd.error));
    TestableDfu dfu;
    MessageBoxAnswerer boxes;
    QCOMPARE(dfu.Connect(kind), 0);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join(' ')));
    QVERIFY(dfu.IsConnected());

    QStringList actual;
    if (kind == UsbDfu::USBDFU_DEVICE_ZR143) {
        actual << dfu.GetZR143FwVersion() << dfu.GetZR143TabVersion() << dfu.GetZR143SerialNumber()
               << dfu.GetZR143Model() << dfu.GetZR143HwVersion();
        // The generic firmware getter also works for the tracker, but the generic serial getter
        // gives an empty string for it.
        QCOMPARE(dfu.GetFwVersion(kind), expected[0]);
        QCOMPARE(dfu.GetSerialNumber(kind), QString());
    } else {
        actual << dfu.GetFwVersion(kind) << dfu.GetTabVersion(kind) << dfu.GetSerialNumber(kind) << dfu.GetModel(kind)
               << dfu.GetHwVersion(kind) << dfu.GetGSMTopic(kind) << dfu.GetMatLoc(kind)
               << QString::number(dfu.IsRadioAssociated(kind)) << QString::number(dfu.IsGSMAssociated(kind));
        // The boot-loader version starts with 1 in every collar row, whether set to 1.0 or left at
        // the preset.
        QVERIFY2(dfu.GetBootLoaderVersion().startsWith(QLatin1Char('1')), qPrintable(dfu.GetBootLoaderVersion()));
    }
    QCOMPARE(actual, expected);
}

// An unknown or blank micro code is replaced by "H23KB" in both copies; the
// other bytes of the field stay as read.
void tst_UsbDfuDiscovery::microCodeSubstitution()
{
    // A blank firmware micro code and a 20-character boot-loader one, both unknown.
    QVERIFY2(vd.vdev({"create", "KVR7000", "dev", "--micro", "", "--bl-micro", "X1234567890123456789"}),
             qPrintable(vd.error));
    TestableDfu dfu;
    MessageBoxAnswerer boxes;
    QCOMPARE(dfu.Connect(UsbDfu::USBDFU_DEVICE_KVR7), 0);
    QVERIFY(boxes.seen.isEmpty());

    // The substitute fills the first six bytes, its terminator included; the rest of the blank
    // field was already zero.
    QCOMPARE(QByteArray(dfu.records().FwInfo.CodiceMicro, 20), QByteArray("H23KB", 6) + QByteArray(14, '\0'));
    // Only the first six bytes of the 20 are overwritten, so bytes 6 to 19 of the original text
    // remain.
    QCOMPARE(QByteArray(dfu.records().BLInfo.CodiceMicro, 20), QByteArray("H23KB", 6) + QByteArray("67890123456789"));
    QVERIFY2(dfu.GetFwVersion(UsbDfu::USBDFU_DEVICE_KVR7).endsWith(QLatin1String(" H23KB")),
             qPrintable(dfu.GetFwVersion(UsbDfu::USBDFU_DEVICE_KVR7)));
    QVERIFY(dfu.GetHwVersion(UsbDfu::USBDFU_DEVICE_KVR7).contains(QLatin1String("-H23KB KVR7")));

    // The device's flash keeps its own code.
    QVERIFY(vd.vdev({"read", "dev", "0x08018826", "20"}));
    QVERIFY2(vd.output.contains("58 31 32 33"), vd.output.constData());
}

void tst_UsbDfuDiscovery::connectFailures_data()
{
    QTest::addColumn<QString>("preset"); // empty: no device
    QTest::addColumn<QString>("set");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text"); // empty: no box

    QTest::newRow("no device") << ""
                               << "" << UsbDfu::USBDFU_DEVICE_KVR7 << -1 << "Dispositivo non trovato";
    // With no device, the handheld kind fails with the same box as a collar.
    QTest::newRow("no device, handheld kind") << ""
                                              << "" << UsbDfu::USBDFU_DEVICE_ZR4000 << -1 << "Dispositivo non trovato";
    // The device is found but vanishes before the library can attach to it.
    QTest::newRow("attach fails") << "KVR7000"
                                  << "fault_gone_before_attach=1" << UsbDfu::USBDFU_DEVICE_KVR7 << -1
                                  << "Dispositivo Non collegato";
    QTest::newRow("collar read fails") << "KVR7000"
                                       << "read_protected=1" << UsbDfu::USBDFU_DEVICE_KVR7 << -1
                                       << "Dispositivo Non collegato";
    QTest::newRow("tracker read fails") << "ZR143"
                                        << "read_protected=1" << UsbDfu::USBDFU_DEVICE_ZR143 << -1
                                        << "Dispositivo Non collegato";
    QTest::newRow("kvr8 read fails") << "KVR8000"
                                     << "read_protected=1" << UsbDfu::USBDFU_DEVICE_KVR8 << -1
                                     << "Dispositivo Non collegato";
    // No kind: refused without a box.
    QTest::newRow("no kind") << "KVR7000"
                             << "" << UsbDfu::USBDFU_DEVICE_NULL << -1 << "";
    // For the handheld kind Connect reads no records, answers 0 and connects.
    QTest::newRow("handheld kind reads nothing") << "KVR7000"
                                                 << "" << UsbDfu::USBDFU_DEVICE_ZR4000 << 0 << "";
}

// Failures answer -1 with their box and leave every copy as it was.
void tst_UsbDfuDiscovery::connectFailures()
{
    QFETCH(QString, preset);
    QFETCH(QString, set);
    QFETCH(Kind, kind);
    QFETCH(int, result);
    QFETCH(QString, text);

    if (!preset.isEmpty())
        QVERIFY2(vd.vdev({"create", preset, "dev"}), qPrintable(vd.error));
    if (!set.isEmpty())
        QVERIFY2(vd.vdev({"set", "dev", set}), qPrintable(vd.error));

    TestableDfu dfu;
    // Starts as connected, so the check below shows that every failure clears the flag.
    dfu.mConnected = true;
    // Each copy is filled with its own letter, so any write to it during Connect shows up.
    std::memset(&dfu.records().FwInfo, 'Q', sizeof dfu.records().FwInfo);
    std::memset(&dfu.records().BLInfo, 'R', sizeof dfu.records().BLInfo);
    std::memset(&dfu.records().Tabella, 'S', sizeof dfu.records().Tabella);
    std::memset(&dfu.records().DefaultSettingZR143, 'T', sizeof dfu.records().DefaultSettingZR143);
    std::memset(&dfu.records().KVR8Tabella, 'U', sizeof dfu.records().KVR8Tabella);
    const QByteArray fw = bytesOf(dfu.records().FwInfo);
    const QByteArray bl = bytesOf(dfu.records().BLInfo);

    MessageBoxAnswerer boxes;
    QCOMPARE(dfu.Connect(kind), result);
    // Even the successful handheld row must leave every copy untouched.
    QCOMPARE(dfu.IsConnected(), result == 0);
    if (text.isEmpty()) {
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join(' ')));
    } else {
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("USB"));
        QCOMPARE(boxes.seen[0].text, text);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(boxes.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!boxes.seen[0].parent);
    }
    QCOMPARE(bytesOf(dfu.records().FwInfo), fw);
    QCOMPARE(bytesOf(dfu.records().BLInfo), bl);
    // Each byte of the table was set to 'S', 0x53, so its 32-bit version reads 0x53535353.
    QCOMPARE(dfu.records().Tabella.TabVer, 0x53535353u);
    QCOMPARE(dfu.records().DefaultSettingZR143.Ver, 0x54545454u);
    QCOMPARE(dfu.records().KVR8Tabella.TabVer, 0x55555555u);
}

// The announcement's handler runs inside the tick and may hold a box open for a long time;
// a device swapped meanwhile is never seen as gone by a tick, yet must still be announced.
void tst_UsbDfuDiscovery::swapWhileHandlerRuns()
{
    QVERIFY2(vd.vdev({"create", "KVR7000", "first", "--serial", "111111"}), qPrintable(vd.error));

    TestableDfu dfu;
    Announcements seen;
    seen.listen(dfu);
    bool swapped = false;
    // Runs inside the tick that announced the collar; the next tick cannot see the collar leave,
    // only the tracker already in its place.
    connect(&dfu, &UsbDfu::FindDeviceType, &dfu, [&](Kind kind) {
        if (kind != UsbDfu::USBDFU_DEVICE_KVR7 || swapped)
            return;
        // While the box is open, the collar is unplugged and a tracker plugged in.
        swapped = vd.vdev({"unplug", "first"}) && vd.vdev({"create", "ZR143", "second", "--serial", "222222"});
    });
    dfu.SearchDevice(true);
    seen.countTicks(dfu);
    QVERIFY(seen.waitKind(UsbDfu::USBDFU_DEVICE_KVR7, 0));
    QVERIFY2(swapped, qPrintable(vd.error));
    QVERIFY(seen.waitKind(UsbDfu::USBDFU_DEVICE_ZR143, 0));
    // The collar is never reported as gone, yet the tracker that took its place is announced.
    QVERIFY(!seen.kinds.contains(UsbDfu::USBDFU_DEVICE_NULL));
    // Discovery is stopped before the object is destroyed.
    dfu.SearchDevice(false);
}

QTEST_MAIN(tst_UsbDfuDiscovery)
#include "tst_usbdfudiscovery.moc"
