// kvr-vdev and kvr-vimage as other tests and the demo use them: presets with their records
// at their addresses (read back through the library), settings and faults, plug/unplug,
// and image files in every format.
#include "fsfixture.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Assembles a little-endian 32-bit value from the four bytes starting at offset, the first byte
// lowest: bytes D7 11 00 00 give 0x11D7 = 4567. The caller keeps offset + 3 inside b.
uint32_t u32(const QByteArray &b, int offset)
{
    return uint32_t(uint8_t(b[offset])) | uint32_t(uint8_t(b[offset + 1])) << 8 | uint32_t(uint8_t(b[offset + 2])) << 16
           | uint32_t(uint8_t(b[offset + 3])) << 24;
}

// Returns up to width bytes from offset, cut at the first NUL. A field "KVR7" padded with NULs to
// 10 bytes gives "KVR7". With no NUL the whole slice is returned, and mid() shortens the slice at
// the end of b.
QByteArray text(const QByteArray &b, int offset, int width)
{
    QByteArray t = b.mid(offset, width);
    const int nul = t.indexOf('\0');
    return nul < 0 ? t : t.left(nul);
}

// Reads through the library from the device that is attached at the time. A nonzero result or a
// null buffer gives an empty array, so every comparison made on it then fails. On success exactly
// length bytes are copied.
QByteArray readDevice(uint32_t address, int length)
{
    unsigned char *data = nullptr;
    if (readMemory(address, &data, uint32_t(length)) != 0 || !data)
        return QByteArray();
    return QByteArray(reinterpret_cast<char *>(data), length);
}

} // namespace

// Each test slot runs on its own temporary device folder, made by init() and deleted by cleanup().
class TstKvrVdevTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void presetRecords_data();
    void presetRecords();
    void options();
    void setPlugUnplug();
    void images_data();
    void images();

private:
    // Owned by the test object, created in init() and deleted in cleanup(), so no test sees
    // another test's device files.
    QTemporaryDir *mDir = nullptr;
    // Prepends --dir with this test's folder, so every kvr-vdev command acts on that folder. The
    // return value of fs::run is the pass or fail that the slots check. When output is given it
    // receives the tool's output.
    bool vdev(const QStringList &args, QByteArray *output = nullptr)
    {
        return fs::run(fs::tool("kvr-vdev"), QStringList{"--dir", mDir->path()} + args, output);
    }
};

void TstKvrVdevTools::init()
{
    mDir = new QTemporaryDir;
    QVERIFY(mDir->isValid());
    // Points the library at the new folder before any test lists or attaches a device.
    fs::useVirtualDevices(mDir->path());
}

void TstKvrVdevTools::cleanup()
{
    // The library's interface list is released before the folder and its device files are deleted.
    deleteInterfaceList();
    delete mDir;
}

// The bootloader info address is 0 for a preset without a bootloader record, and presetRecords()
// then skips that check. In every row the firmware info record lies 0x800 below the application
// end. Where there is a bootloader record, it lies 0x800 below the application start. For KVR7000
// these are 0x0807F000 - 0x800 = 0x0807E800 and 0x08019000 - 0x800 = 0x08018800.
void TstKvrVdevTools::presetRecords_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<uint>("fwInfo");
    QTest::addColumn<uint>("blInfo");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("micro");
    // The boards' memory maps typed here once more, apart from the model table the presets
    // read: application start and end, settings table, backup page, second backup page.
    QTest::addColumn<QList<uint>>("map");
    // A 0 entry in the map means the preset has no such page: KVR7000 has no second backup page,
    // and ZR143 has neither backup page.
    QTest::newRow("KVR7000") << "KVR7000" << 0x0807E800u << 0x08018800u << QByteArray("KVR7") << QByteArray("H23KB")
                             << QList<uint>{0x08019000u, 0x0807F000u, 0x0807F800u, 0x0807F000u, 0u};
    QTest::newRow("ZR143") << "ZR143" << 0x0807E800u << 0u << QByteArray("ZR143") << QByteArray("H21KA")
                           << QList<uint>{0x08000000u, 0x0807F000u, 0x0807F800u, 0u, 0u};
    QTest::newRow("KVR8000") << "KVR8000" << 0x0807D800u << 0x0801B800u << QByteArray("KVR8000")
                             << QByteArray("W902RQX")
                             << QList<uint>{0x0801C000u, 0x0807E000u, 0x0807F800u, 0x0807F000u, 0x0807E800u};
}

void TstKvrVdevTools::presetRecords()
{
    QFETCH(QString, preset);
    QFETCH(uint, fwInfo);
    QFETCH(uint, blInfo);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, micro);
    QFETCH(QList<uint>, map);
    vdev::Layout layout;
    // layoutFor() must know the preset. Comparing the values as lists shows every mismatching
    // value in a single failure.
    QVERIFY(vdev::layoutFor(preset.toStdString(), &layout));
    QCOMPARE(QList<uint>({layout.infoFirmware, layout.infoBootloader}), QList<uint>({fwInfo, blInfo}));
    QCOMPARE(QList<uint>({layout.appStart, layout.appEnd, layout.table, layout.backup, layout.backup1}), map);

    // Creates the device file, then connects the library to the first device listed, so the reads
    // below go through the library and not through the file.
    QVERIFY(vdev({"create", preset, "dev"}));
    QVERIFY(fs::attachFirst());
    // Each info record is 58 bytes: version text at 0 and 4, line at 28 (10 bytes) and micro at 38
    // (20 bytes). 38 + 20 = 58, so the micro field ends the record.
    const QByteArray fw = readDevice(fwInfo, 58);
    QCOMPARE(text(fw, 28, 10), line);
    QCOMPARE(text(fw, 38, 20), micro);
    if (blInfo)
        QCOMPARE(text(readDevice(blInfo, 58), 38, 20), micro);
    // The ZR143 settings table has a different layout from the KVR presets. Only its first 224
    // bytes at the table address 0x0807F800 are checked.
    if (preset == "ZR143") {
        const QByteArray t = readDevice(0x0807F800, 224);
        QCOMPARE(u32(t, 80), 4567u); // Loc_SN
        QCOMPARE(u32(t, 68), 1u);    // BleIsInstalled
        QCOMPARE(u32(t, 0), 7u);     // Ver
        QCOMPARE(u32(t, 4), 2u);     // HwVer
        QCOMPARE(u32(t, 8), 1u);     // pad0_2: hardware minor
        QCOMPARE(u32(t, 108), 2u);   // Loc_Lingua
        QCOMPARE(u32(t, 208), 1u);   // Col_Modalita
    } else {
        const bool kvr8 = preset == "KVR8000";
        // The KVR8000 table is read as 2020 bytes and the KVR7000 table as 1760, so each read
        // covers that preset's checked fields.
        const QByteArray t = readDevice(0x0807F800, kvr8 ? 2020 : 1760);
        QCOMPARE(text(t, 208, 32), QByteArray(kvr8 ? "KVR8000H" : "KVR7300"));
        QCOMPARE(u32(t, 104), 2023u);
        QCOMPARE(u32(t, 108), 4u);                     // Col_MeseProduzione
        // 0x12345 is 74565 decimal, the same number that appears in the KVR8000 text "collar74565"
        // at 288. KVR7000 pairs 123 with "collar123".
        QCOMPARE(u32(t, 96), kvr8 ? 0x12345u : 123u);  // Col_SN
        QCOMPARE(u32(t, 100), kvr8 ? 0x12345u : 123u); // Col_Matricola
        QCOMPARE(u32(t, 192), 1u);                     // Col_Modalita
        QCOMPARE(text(t, 288, 32), kvr8 ? QByteArray("collar74565") : QByteArray("collar123"));
        QCOMPARE(text(t, 496, 48), QByteArray("collars.example")); // Dominio
        if (kvr8) {
            QCOMPARE(text(t, 32, 16), QByteArray("BAT-LI-1200")); // CodiceBat
            QCOMPARE(int(t[92]), 1);                              // BackUpFixMode
            QCOMPARE(u32(t, 544), 3u);                            // AttenuazioneRF
            QCOMPARE(uint8_t(t[1616 + 3]), uint8_t(21));          // BatTab
        }
        // The backup page at 0x0807F000 holds the common configuration. Its first word has zero in
        // its upper 16 bits, where options() finds the radio locator.
        const QByteArray b = readDevice(0x0807F000, 2048);
        QCOMPARE(u32(b, 20), 1700000000u); // CommonConfig.TimeStamp
        QCOMPARE(int(b[109]), 0);      // GSM not registered
        QCOMPARE(u32(b, 0) >> 16, 0u); // no associated locator
        // For KVR8000 this text field lies on its second backup page, 0x0807E800, at offset 1.
        // KVR7000 has no second page and keeps the field inside the backup page at 1023.
        if (kvr8)
            QCOMPARE(text(readDevice(0x0807E800, 505), 1, 25), QByteArray("8939100000000000001"));
        else
            QCOMPARE(text(b, 1023, 25), QByteArray("8939100000000000001"));
    }
    QByteArray shown;
    // "show" must report the firmware info and name the line in quotes.
    QVERIFY(vdev({"show", "dev"}, &shown));
    QVERIFY(shown.contains("firmware info") && shown.contains("line \"" + line + "\""));
}

void TstKvrVdevTools::options()
{
    // Every override is applied to one KVR7000 device, and each is read back below at the preset's
    // record addresses.
    QVERIFY(vdev({"create",
                  "KVR7000",
                  "dev",
                  "--fw-version",
                  "4.9",
                  "--bl-version",
                  "0.9",
                  "--line",
                  "KVR7-LTE",
                  "--micro",
                  "H21KA",
                  "--bl-micro",
                  "H21KB",
                  "--serial",
                  "321",
                  "--model",
                  "KVR7200",
                  "--gsm",
                  "--radio-locator",
                  "55",
                  "--device-id",
                  "0x415",
                  "--flash-kib",
                  "1024",
                  "--hw",
                  "3.4",
                  "--year",
                  "2024",
                  "--month",
                  "11",
                  "--tab-version",
                  "9"}));
    QVERIFY(fs::attachFirst());
    const QByteArray fw = readDevice(0x0807E800, 58);
    // A version is stored as two 4-byte text fields. "4.9" becomes "4" at 0 and "9" at 4.
    QCOMPARE(text(fw, 0, 4) + "." + text(fw, 4, 4), QByteArray("4.9"));
    QCOMPARE(text(fw, 28, 10), QByteArray("KVR7-LTE"));
    QCOMPARE(text(fw, 38, 20), QByteArray("H21KA"));
    const QByteArray bl = readDevice(0x08018800, 58);
    QCOMPARE(text(bl, 0, 4) + "." + text(bl, 4, 4), QByteArray("0.9"));
    QCOMPARE(text(bl, 38, 20), QByteArray("H21KB"));
    // --tab-version goes to 0. --hw 3.4 is split into 3 at 4 and 4 at 8. The serial goes to 100,
    // the month to 108 and the model text to 208.
    const QByteArray t = readDevice(0x0807F800, 1760);
    QCOMPARE(u32(t, 0), 9u);
    QCOMPARE(u32(t, 4), 3u);
    QCOMPARE(u32(t, 8), 4u);
    QCOMPARE(u32(t, 100), 321u);
    QCOMPARE(u32(t, 108), 11u);
    QCOMPARE(text(t, 208, 32), QByteArray("KVR7200"));
    const QByteArray b = readDevice(0x0807F000, 2048);
    // The radio locator is the 16-bit little-endian value in bytes 2-3, the upper half of word 0
    // that is zero in the preset.
    QCOMPARE(int(uint8_t(b[2]) | uint8_t(b[3]) << 8), 55);
    // --gsm sets byte 109 to 1. Without it the preset leaves it 0.
    QCOMPARE(int(b[109]), 1);
    // The device ID and flash size given at creation are what the library reports once attached.
    generalInf *info = getDeviceGeneralInf();
    QVERIFY(info);
    QCOMPARE(int(info->deviceId), 0x415);
    QCOMPARE(info->flashSize, 1024);
    // The attachment is dropped before the next devices are created.
    deleteInterfaceList();

    // An erased table and bad options.
    QVERIFY(vdev({"create", "KVR8000", "blank", "--erased-table"}));
    // Reads the device file directly. 6144 bytes from 0x0807E800 reach 0x08080000, covering three
    // 2 KiB pages: the second backup page, the backup page and the settings table.
    QCOMPARE(fs::flashAt(fs::devicePath(mDir->path(), "blank"), 0x0807E800, 6144), QByteArray(6144, '\xFF'));
    // An unknown preset, a non-numeric version and a name containing a path each fail. An existing
    // name fails unless --force is given.
    QVERIFY(!vdev({"create", "KVR9000", "x"}));
    QVERIFY(!vdev({"create", "KVR7000", "x", "--fw-version", "four"}));
    QVERIFY(!vdev({"create", "KVR7000", "../escape"}));
    QVERIFY(!vdev({"create", "KVR7000", "dev"})); // exists
    QVERIFY(vdev({"create", "KVR7000", "dev", "--force"}));
}

void TstKvrVdevTools::setPlugUnplug()
{
    QVERIFY(vdev({"create", "ZR143", "dev"}));
    const QString path = fs::devicePath(mDir->path(), "dev");
    // One "set" command can carry several key=value pairs.
    QVERIFY(vdev({"set", "dev", "busy_erase_ms=25", "fault_write_error_addr=0x08001000", "read_protected=1"}));
    VirtualDeviceState st = fs::deviceState(path);
    QCOMPARE(st.busyEraseMs, 25u);
    // The address is signed, so -1 can stand for no fault, as "none" gives at 233.
    QCOMPARE(st.faultWriteErrorAddr, int64_t(0x08001000));
    QVERIFY(st.readProtected);
    // Snapshot of the device file: every rejected "set" below must leave it byte for byte
    // unchanged. This includes 230, whose first pair is valid but whose second is not.
    const QByteArray before = fs::readFile(path);
    QVERIFY(!vdev({"set", "dev", "no_such_key=1"}));
    QVERIFY(!vdev({"set", "dev", "busy_erase_ms=-3"}));
    QVERIFY(!vdev({"set", "dev", "flash_kib=256"}));
    QVERIFY(!vdev({"set", "dev", "fault_write_error_addr=0x08001000", "read_protected=maybe"}));
    QCOMPARE(fs::readFile(path), before);
    QVERIFY(vdev({"set", "dev", "fault_write_error_addr=none", "read_protected=0"}));
    QCOMPARE(fs::deviceState(path).faultWriteErrorAddr, int64_t(-1));

    dfuDeviceInfo *list = nullptr;
    // Counts devices with product 0xDF11 and vendor 0x0483: one while plugged, none once unplugged
    // or removed.
    QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 1);
    QVERIFY(vdev({"unplug", "dev"}));
    QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 0);
    QByteArray listed;
    QVERIFY(vdev({"list"}, &listed));
    // "list" still names an unplugged device, with "no" in its output.
    QVERIFY(listed.contains("dev") && listed.contains("no"));
    // Unplugging a device that is already unplugged fails.
    QVERIFY(!vdev({"unplug", "dev"}));
    QVERIFY(vdev({"plug", "dev"}));
    QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 1);
    QVERIFY(vdev({"remove", "dev"}));
    QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 0);
}

void TstKvrVdevTools::images_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("format");
    QTest::addColumn<uint>("start");
    QTest::addColumn<int>("recordOffset");
    for (const char *f : {"bin", "hex", "srec"}) {
        // recordOffset is the firmware info address minus the application start. For KVR7000 that
        // is 0x0807E800 - 0x08019000 = 0x65800, for ZR143 0x0807E800 - 0x08000000 = 0x7E800, and
        // for KVR8000 0x0807D800 - 0x0801C000 = 0x61800.
        QTest::newRow(qPrintable(QString("KVR7000 ") + f)) << "KVR7000" << f << 0x08019000u << 0x65800;
        QTest::newRow(qPrintable(QString("ZR143 ") + f)) << "ZR143" << f << 0x08000000u << 0x7E800;
        QTest::newRow(qPrintable(QString("KVR8000 ") + f)) << "KVR8000" << f << 0x0801C000u << 0x61800;
    }
}

void TstKvrVdevTools::images()
{
    QFETCH(QString, preset);
    QFETCH(QString, format);
    QFETCH(uint, start);
    QFETCH(int, recordOffset);
    const QString file = mDir->path() + "/fw." + format;
    QVERIFY(fs::run(fs::tool("kvr-vimage"), {preset, file, "--version", "10.2", "--micro", "H23KBZ9Q", "--line",
                                             "KVR7-LTE", "--code-size", "4096"}));
    fileData_C *f = fileOpen(fs::wide(file).c_str());
    QVERIFY(f);
    QCOMPARE(f->segmentsNbr, 1);
    const segmentData_C &s = f->segments[0];
    // A .bin file carries no address, so its segment starts at 0. The hex and srec files carry the
    // application start.
    QCOMPARE(uint(s.address), format == "bin" ? 0u : start);
    // The segment must reach the end of the 58-byte record.
    QVERIFY(s.size >= recordOffset + 58);
    const QByteArray rec(reinterpret_cast<const char *>(s.data) + recordOffset, 58);
    QCOMPARE(text(rec, 0, 4), QByteArray("10"));
    QCOMPARE(text(rec, 4, 4), QByteArray("2"));
    QCOMPARE(text(rec, 28, 10), QByteArray("KVR7-LTE"));
    QCOMPARE(text(rec, 38, 20), QByteArray("H23KBZ9Q"));
    // Code, then 0xFF padding up to the record.
    QVERIFY(QByteArray(reinterpret_cast<const char *>(s.data), 4096) != QByteArray(4096, '\xFF'));
    // Between the 4096 code bytes and the record everything is 0xFF. For KVR7000 that is 0x65800 -
    // 4096 = 0x64800 bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(s.data) + 4096, recordOffset - 4096),
             QByteArray(recordOffset - 4096, '\xFF'));
    freeFileData(f);
    // A non-numeric version and an unknown preset both make kvr-vimage fail.
    QVERIFY(!fs::run(fs::tool("kvr-vimage"), {preset, file, "--version", "x"}));
    QVERIFY(!fs::run(fs::tool("kvr-vimage"), {"ZR999", file}));
}

QTEST_GUILESS_MAIN(TstKvrVdevTools)
#include "tst_kvrvdevtools.moc"
