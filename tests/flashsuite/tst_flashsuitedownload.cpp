// The flash library against virtual devices: writing, verifying and reading back images
// at each model's application address, exact page erase, progress, faults and recovery,
// leaving DFU mode.
#include "dfuengine.h"
#include "fsfixture.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList g_messages;
QList<QPair<int, int>> g_bars;

void onLog(int kind, const wchar_t *text)
{
    g_messages << QString::number(kind) + ":" + QString::fromWCharArray(text);
}

void onBar(int current, int total)
{
    g_bars << qMakePair(current, total);
}

} // namespace

class TstFlashSuiteDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writeVerifyReadBack_data();
    void writeVerifyReadBack();
    void generalInformation_data();
    void generalInformation();
    void faultsLeaveDeviceRecoverable_data();
    void faultsLeaveDeviceRecoverable();
    void cutWritesAreResumed_data();
    void cutWritesAreResumed();
    void goneBeforeAttach();
    void errorStateLeftByAnotherHostIsCleared();
    void readProtectedDeviceRefuses();
    void writeWithoutEraseOnlyClearsBits();
    void imageOutsideFlashTouchesNothing();
    void readMemoryFailures();
    void executeLeavesDfuAndKeepsFlash();
    void stuckBusyBootLoaderGivesUp_data();
    void stuckBusyBootLoaderGivesUp();

private:
    QTemporaryDir *mDir = nullptr;
    QString dir() const { return mDir->path(); }
    QString imageFile(const char *preset, const QString &format, const QString &version, uint32_t *address,
                      QByteArray *image);
};

void TstFlashSuiteDownload::init()
{
    mDir = new QTemporaryDir;
    QVERIFY(mDir->isValid());
    fs::useVirtualDevices(dir());
    g_messages.clear();
    g_bars.clear();
    setDisplayCallbacks({nullptr, onLog, onBar});
    setVerbosityLevel(1);
}

void TstFlashSuiteDownload::cleanup()
{
    deleteInterfaceList();
    delete mDir;
    mDir = nullptr;
}

// An image for the preset, written as .bin, or converted by objcopy to Intel HEX or S-record.
QString TstFlashSuiteDownload::imageFile(const char *preset, const QString &format, const QString &version,
                                         uint32_t *address, QByteArray *image)
{
    vdev::ImageOptions o;
    o.preset = preset;
    o.version = version.toStdString();
    vdev::Options d;
    d.preset = preset;
    std::string error;
    vdev::applyDefaults(&d, &error);
    o.line = d.line;
    o.micro = d.micro;
    std::vector<uint8_t> bytes;
    if (!vdev::makeFirmwareImage(o, &bytes, address, &error))
        return QString();
    *image = QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    const QString bin = dir() + "/image.bin";
    if (!fs::writeFile(bin, *image))
        return QString();
    if (format == "bin")
        return bin;
    const QString out = dir() + "/image." + format;
    const QString target = format == "hex" ? "ihex" : "srec";
    if (!fs::run("objcopy",
                 {"-I", "binary", "-O", target, "--change-addresses", "0x" + QString::number(*address, 16), bin, out}))
        return QString();
    return out;
}

void TstFlashSuiteDownload::writeVerifyReadBack_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("format");
    QTest::addColumn<uint>("infoAddress");
    for (const char *f : {"bin", "hex", "srec"}) {
        QTest::newRow(qPrintable(QString("KVR7000 ") + f)) << "KVR7000" << f << 0x0807E800u;
        QTest::newRow(qPrintable(QString("ZR143 ") + f)) << "ZR143" << f << 0x0807E800u;
        QTest::newRow(qPrintable(QString("KVR8000 ") + f)) << "KVR8000" << f << 0x0807D800u;
    }
}

void TstFlashSuiteDownload::writeVerifyReadBack()
{
    QFETCH(QString, preset);
    QFETCH(QString, format);
    QFETCH(uint, infoAddress);
    QVERIFY(fs::createDevice(dir(), "dev", qPrintable(preset)));
    const QString path = fs::devicePath(dir(), "dev");
    const QByteArray before = fs::flashBytes(path);

    uint32_t address = 0;
    QByteArray image;
    const QString file = imageFile(qPrintable(preset), format, "9.7", &address, &image);
    QVERIFY(!file.isEmpty());

    QVERIFY(fs::attachFirst());
    QCOMPARE(downloadFile(fs::wide(file).c_str(), address, 0, 1, L""), 0);

    // The device holds the image at the application address ...
    const QByteArray after = fs::flashBytes(path);
    const int start = int(address - 0x08000000);
    QCOMPARE(after.mid(start, image.size()), image);
    // ... the pages it covers were erased (0xFF beyond the image's end), and nothing else changed.
    const int pageStart = start / 2048 * 2048;
    const int pageEnd = (start + image.size() + 2047) / 2048 * 2048;
    QCOMPARE(after.left(pageStart), before.left(pageStart));
    QCOMPARE(after.mid(pageEnd), before.mid(pageEnd));
    QCOMPARE(after.mid(start + image.size(), pageEnd - start - image.size()),
             QByteArray(pageEnd - start - image.size(), char(0xFF)));

    // One erase message per covered page, "erasing sector N ...", N the page number.
    QSet<int> sectors;
    for (const QString &m : g_messages) {
        if (!m.contains("erasing sector"))
            continue;
        const QStringList words = m.mid(m.indexOf(':') + 1).split(' ', Qt::SkipEmptyParts);
        QVERIFY(words.size() >= 3);
        bool ok = false;
        const int n = words[2].toInt(&ok);
        QVERIFY2(ok, qPrintable(m));
        QVERIFY2(!sectors.contains(n), "page erased twice");
        sectors.insert(n);
    }
    QCOMPARE(sectors.size(), (pageEnd - pageStart) / 2048);
    QVERIFY(sectors.contains(pageStart / 2048) && sectors.contains(pageEnd / 2048 - 1));
    // The page holding the image's end (and its information record) is erased last,
    // after the rest has been written.
    const QStringList erases = g_messages.filter("erasing sector");
    QVERIFY2(erases.last().contains(QString(" %1 ").arg(pageEnd / 2048 - 1)), qPrintable(erases.last()));
    const int writing = g_messages.indexOf(QRegularExpression("^1:Writing and verifying .*"));
    QVERIFY(writing >= 0);
    QVERIFY(g_messages.indexOf(erases.last()) > writing);
    QVERIFY(g_messages.indexOf(erases[erases.size() - 2]) < writing);

    // Progress ends complete and never runs backwards within a phase.
    QVERIFY(!g_bars.isEmpty());
    QCOMPARE(g_bars.last().first, g_bars.last().second);
    for (int i = 1; i < g_bars.size(); ++i)
        if (g_bars[i].second == g_bars[i - 1].second)
            QVERIFY(g_bars[i].first >= g_bars[i - 1].first);

    // Read back through the library: the image's own information record.
    unsigned char *data = nullptr;
    QCOMPARE(readMemory(infoAddress, &data, 58), 0);
    QVERIFY(data);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(data), 58), image.mid(int(infoAddress - address), 58));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(data), 3), QByteArray("9\0\0", 3));

    // The boot loader is idle again.
    QCOMPARE(int(fs::deviceState(path).state), 2);
}

void TstFlashSuiteDownload::generalInformation_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("flashKiB");
    QTest::addColumn<int>("deviceId");
    QTest::addColumn<int>("flashSize");
    QTest::newRow("KVR7000") << "KVR7000"
                             << "" << 512 << 0x461 << 512;
    QTest::newRow("ZR143") << "ZR143"
                           << "" << 512 << 0x415 << 512;
    QTest::newRow("ZR143 1 MiB") << "ZR143"
                                 << "" << 1024 << 0x415 << 1024;
    QTest::newRow("ID register not exposed") << "KVR7000"
                                             << "id_register" << 512 << 0 << 512;
}

void TstFlashSuiteDownload::generalInformation()
{
    QFETCH(QString, preset);
    QFETCH(QString, setting);
    QFETCH(int, flashKiB);
    QFETCH(int, deviceId);
    QFETCH(int, flashSize);
    vdev::Options o;
    o.preset = preset.toStdString();
    o.flashKiB = uint32_t(flashKiB);
    QVERIFY(fs::createDevice(dir(), "dev", o));
    if (setting == "id_register")
        QVERIFY(fs::changeDevice(fs::devicePath(dir(), "dev"), [](VirtualDeviceState &s) { s.idRegister = false; }));
    QVERIFY(fs::attachFirst());
    generalInf *info = getDeviceGeneralInf();
    QVERIFY(info);
    QCOMPARE(int(info->deviceId), deviceId);
    QCOMPARE(info->flashSize, flashSize);
    // Reading the ID register leaves the flash readable as before.
    unsigned char *data = nullptr;
    QCOMPARE(readMemory(0x0807E800, &data, 58), 0);
    QVERIFY(data);
}

void TstFlashSuiteDownload::faultsLeaveDeviceRecoverable_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("value"); // fault address, or disconnect share in %
    QTest::addColumn<QString>("message");
    QTest::newRow("write error") << "write" << 0x08030000 << "errPROG";
    QTest::newRow("write error in the first block") << "write" << 0x08019000 << "errPROG";
    QTest::newRow("write error in the page before the last") << "write" << 0x0807E7FF << "errPROG";
    QTest::newRow("verify mismatch") << "verify" << 0x08030010 << "verify failed at 0x08030010";
    QTest::newRow("disconnect at 1%") << "disconnect" << 1 << "disconnected";
    QTest::newRow("disconnect at 50%") << "disconnect" << 50 << "disconnected";
    QTest::newRow("disconnect at 99%") << "disconnect" << 99 << "disconnected";
}

// A write that stops part way leaves the page holding the firmware's information
// record as it was (it is erased and written last), so the device still tells what
// it runs, and a retry, also after a replug, succeeds.
void TstFlashSuiteDownload::faultsLeaveDeviceRecoverable()
{
    QFETCH(QString, fault);
    QFETCH(int, value);
    QFETCH(QString, message);
    QVERIFY(fs::createDevice(dir(), "dev", "KVR7000"));
    const QString path = fs::devicePath(dir(), "dev");
    const uint32_t recordPage = 0x0807E800;
    const QByteArray oldPage = fs::flashAt(path, recordPage, 2048);
    QVERIFY(fs::changeDevice(path, [&](VirtualDeviceState &s) {
        if (fault == "write")
            s.faultWriteErrorAddr = value;
        else if (fault == "verify")
            s.faultVerifyMismatchAddr = value;
        else
            s.faultDisconnectPercent = value;
    }));
    uint32_t address = 0;
    QByteArray image;
    const QString file = imageFile("KVR7000", "bin", "9.7", &address, &image);
    QVERIFY(image.mid(int(recordPage - address), 58) != oldPage.left(58));
    QVERIFY(fs::attachFirst());
    QVERIFY(downloadFile(fs::wide(file).c_str(), address, 0, 1, L"") != 0);
    QVERIFY2(g_messages.filter(message).size() > 0, qPrintable(g_messages.join('\n')));

    if (fault == "disconnect") {
        // Unplugged part way through: the device file has left the folder.
        dfuDeviceInfo *list = nullptr;
        QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 0);
        const QString parked = dir() + "/unplugged/dev.vdev";
        QVERIFY(QFile::exists(parked));
        const VirtualDeviceState st = fs::deviceState(parked);
        QVERIFY(st.writtenBytes > 0 && st.writtenBytes < uint64_t(image.size()));
        QCOMPARE(fs::flashAt(parked, recordPage, 2048), oldPage);
        QVERIFY(QFile::rename(parked, path));
    } else {
        // Still attached and usable: the error was cleared, reads work at once.
        const VirtualDeviceState st = fs::deviceState(path);
        QCOMPARE(int(st.state), 2);
        QCOMPARE(int(st.status), 0);
        unsigned char *data = nullptr;
        QCOMPARE(readMemory(0x08018800, &data, 58), 0);
        QCOMPARE(fs::flashAt(path, recordPage, 2048), oldPage);
        QVERIFY(fs::changeDevice(path, [](VirtualDeviceState &s) {
            s.faultWriteErrorAddr = -1;
            s.faultVerifyMismatchAddr = -1;
        }));
    }
    QVERIFY2(g_messages.filter("at 0x0807E800").isEmpty(), "the record's page was touched");
    // After a (re)attach the old record reads back as before ...
    QVERIFY(fs::attachFirst());
    unsigned char *data = nullptr;
    QCOMPARE(readMemory(recordPage, &data, 58), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(data), 58), oldPage.left(58));
    // ... and a retry succeeds.
    g_messages.clear();
    QCOMPARE(downloadFile(fs::wide(file).c_str(), address, 0, 1, L""), 0);
    QCOMPARE(fs::flashAt(path, address, image.size()), image);
}

void TstFlashSuiteDownload::cutWritesAreResumed_data()
{
    QTest::addColumn<QList<int>>("cuts"); // each attempt's unplug point, in % of what it erased
    QTest::newRow("cut at 50%, retry") << QList<int>{50};
    QTest::newRow("cut at 1%, retry") << QList<int>{1};
    QTest::newRow("cut at 99%, retry") << QList<int>{99};
    QTest::newRow("cut at 50%, retry cut at 50%, retry") << QList<int>{50, 50};
    QTest::newRow("cut at 50%, retry cut at 1%, then at 99%, retry") << QList<int>{50, 1, 99};
}

// Unplugged part way, again and again: each retry erases and writes only the pages that
// do not yet hold the image (and the record page, last), so it gets further; every cut
// leaves the old record, and the last attempt completes the image.
void TstFlashSuiteDownload::cutWritesAreResumed()
{
    QFETCH(QList<int>, cuts);
    QVERIFY(fs::createDevice(dir(), "dev", "KVR7000"));
    const QString path = fs::devicePath(dir(), "dev");
    const uint32_t recordPage = 0x0807E800;
    const QByteArray oldPage = fs::flashAt(path, recordPage, 2048);
    uint32_t address = 0;
    QByteArray image;
    const QString file = imageFile("KVR7000", "bin", "9.7", &address, &image);
    QVERIFY(!file.isEmpty());
    const uint64_t pageBytes = uint64_t(recordPage + 2048 - address);
    uint64_t missing = pageBytes; // image pages not yet holding their content (upper bound)
    for (int cut : cuts) {
        QVERIFY(fs::changeDevice(path, [&](VirtualDeviceState &s) { s.faultDisconnectPercent = uint32_t(cut); }));
        QVERIFY(fs::attachFirst());
        QVERIFY(downloadFile(fs::wide(file).c_str(), address, 0, 1, L"") != 0);
        const QString parked = dir() + "/unplugged/dev.vdev";
        QVERIFY(QFile::exists(parked));
        const VirtualDeviceState st = fs::deviceState(parked);
        QVERIFY2(st.erasedBytes <= missing, qPrintable(QString::number(st.erasedBytes)));
        QVERIFY(st.writtenBytes > 0);
        missing -= st.writtenBytes - 2048; // every block written holds the image; a partial block at most
        QCOMPARE(fs::flashAt(parked, recordPage, 2048), oldPage);
        QVERIFY(QFile::rename(parked, path));
    }
    g_messages.clear();
    QVERIFY(fs::attachFirst());
    QCOMPARE(downloadFile(fs::wide(file).c_str(), address, 0, 1, L""), 0);
    QCOMPARE(fs::flashAt(path, address, image.size()), image);
    const VirtualDeviceState st = fs::deviceState(path);
    QVERIFY2(st.erasedBytes <= missing, qPrintable(QString::number(st.erasedBytes)));
    QVERIFY(st.erasedBytes >= 2048); // at least the record page
    QVERIFY(g_messages.filter("Download verified successfully").size() == 1);

    // Once more on a device that holds the image: nothing to erase or write, all verified.
    g_messages.clear();
    QVERIFY(fs::attachFirst());
    QCOMPARE(downloadFile(fs::wide(file).c_str(), address, 0, 1, L""), 0);
    QCOMPARE(fs::deviceState(path).erasedBytes, 0u);
    QCOMPARE(fs::deviceState(path).writtenBytes, 0u);
    QVERIFY(g_messages.filter("erasing sector").isEmpty());
    QVERIFY(g_messages.filter("Download verified successfully").size() == 1);
}

void TstFlashSuiteDownload::goneBeforeAttach()
{
    QVERIFY(fs::createDevice(dir(), "dev", "ZR143"));
    QVERIFY(
        fs::changeDevice(fs::devicePath(dir(), "dev"), [](VirtualDeviceState &s) { s.faultGoneBeforeAttach = true; }));
    dfuDeviceInfo *list = nullptr;
    QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 1);
    QVERIFY(connectDfuBootloader(list[0].usbIndex) != 0);
    QVERIFY(getDeviceGeneralInf() == nullptr);
    unsigned char *data = reinterpret_cast<unsigned char *>(this);
    QVERIFY(readMemory(0x0807E800, &data, 58) != 0);
    QVERIFY(data == nullptr);
    QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 0);
    // Indexes that no list gave out are refused too.
    QVERIFY(connectDfuBootloader("0") != 0);
    QVERIFY(connectDfuBootloader("x") != 0);
    QVERIFY(connectDfuBootloader("") != 0);
}

void TstFlashSuiteDownload::errorStateLeftByAnotherHostIsCleared()
{
    QVERIFY(fs::createDevice(dir(), "dev", "KVR8000"));
    const QString path = fs::devicePath(dir(), "dev");
    QVERIFY(fs::changeDevice(path, [](VirtualDeviceState &s) {
        s.state = 10; // dfuERROR
        s.status = 6; // errPROG
    }));
    QVERIFY(fs::attachFirst());
    QCOMPARE(int(fs::deviceState(path).state), 2);
    unsigned char *data = nullptr;
    QCOMPARE(readMemory(0x0807D800, &data, 58), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(data) + 28, 7), QByteArray("KVR8000"));
}

void TstFlashSuiteDownload::readProtectedDeviceRefuses()
{
    QVERIFY(fs::createDevice(dir(), "dev", "KVR7000"));
    const QString path = fs::devicePath(dir(), "dev");
    QVERIFY(fs::changeDevice(path, [](VirtualDeviceState &s) { s.readProtected = true; }));
    const QByteArray before = fs::flashBytes(path);
    QVERIFY(fs::attachFirst());
    unsigned char *data = reinterpret_cast<unsigned char *>(this);
    QVERIFY(readMemory(0x0807E800, &data, 58) != 0);
    QVERIFY(data == nullptr);
    uint32_t address = 0;
    QByteArray image;
    const QString file = imageFile("KVR7000", "bin", "9.7", &address, &image);
    QVERIFY(downloadFile(fs::wide(file).c_str(), address, 0, 1, L"") != 0);
    QVERIFY2(g_messages.filter("read protection").size() > 0, qPrintable(g_messages.join('\n')));
    QCOMPARE(fs::flashBytes(path), before);
    QCOMPARE(int(fs::deviceState(path).state), 2);
}

void TstFlashSuiteDownload::writeWithoutEraseOnlyClearsBits()
{
    QVERIFY(fs::createDevice(dir(), "dev", "ZR143"));
    const QString path = fs::devicePath(dir(), "dev");
    // The first 64 KiB hold code; writing over it without an erase cannot set bits again.
    const QByteArray image = fs::pseudoRandom(4096, 7);
    QVERIFY(fs::writeFile(dir() + "/x.bin", image));
    const QByteArray old = fs::flashAt(path, 0x08000000, 4096);
    QVERIFY(fs::attachFirst());
    QVERIFY(downloadFile(fs::wide(dir() + "/x.bin").c_str(), 0x08000000, 1, 1, L"") != 0);
    QVERIFY(g_messages.filter("erasing sector").isEmpty());
    QByteArray expected = old;
    for (int i = 0; i < expected.size(); ++i)
        expected[i] = char(old[i] & image[i]);
    QCOMPARE(fs::flashAt(path, 0x08000000, 4096), expected);
    // With the erase it works.
    QCOMPARE(downloadFile(fs::wide(dir() + "/x.bin").c_str(), 0x08000000, 0, 1, L""), 0);
    QCOMPARE(fs::flashAt(path, 0x08000000, 4096), image);
}

void TstFlashSuiteDownload::imageOutsideFlashTouchesNothing()
{
    QVERIFY(fs::createDevice(dir(), "dev", "KVR7000"));
    const QString path = fs::devicePath(dir(), "dev");
    const QByteArray before = fs::flashBytes(path);
    QVERIFY(fs::writeFile(dir() + "/big.bin", fs::pseudoRandom(64 * 1024, 3)));
    QVERIFY(fs::attachFirst());
    // Runs past the end of the 512 KiB flash.
    QVERIFY(downloadFile(fs::wide(dir() + "/big.bin").c_str(), 0x08078000, 0, 1, L"") != 0);
    QCOMPARE(fs::flashBytes(path), before);
    // Missing and malformed files fail before the device is touched.
    QVERIFY(downloadFile(fs::wide(dir() + "/none.bin").c_str(), 0x08019000, 0, 1, L"") != 0);
    QVERIFY(fs::writeFile(dir() + "/bad.hex", ":10000000FF\n"));
    QVERIFY(downloadFile(fs::wide(dir() + "/bad.hex").c_str(), 0x08019000, 0, 1, L"") != 0);
    QCOMPARE(fs::flashBytes(path), before);
}

void TstFlashSuiteDownload::readMemoryFailures()
{
    unsigned char *data = reinterpret_cast<unsigned char *>(this);
    QVERIFY(readMemory(0x08000000, &data, 16) != 0); // nothing attached
    QVERIFY(data == nullptr);
    QVERIFY(fs::createDevice(dir(), "dev", "KVR7000"));
    QVERIFY(fs::attachFirst());
    data = reinterpret_cast<unsigned char *>(this);
    QVERIFY(readMemory(0x20000000, &data, 16) != 0); // not in the memory map
    QVERIFY(data == nullptr);
    QVERIFY(readMemory(0x0807FFF0, &data, 32) != 0); // runs past the end of the flash
    // The device is still usable, and earlier buffers stay valid alongside new ones.
    unsigned char *a = nullptr;
    unsigned char *b = nullptr;
    QCOMPARE(readMemory(0x0807E800, &a, 58), 0);
    QCOMPARE(readMemory(0x08018800, &b, 5000), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(a) + 28, 4), QByteArray("KVR7"));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(b), 58), fs::flashAt(fs::devicePath(dir(), "dev"), 0x08018800, 58));
}

void TstFlashSuiteDownload::executeLeavesDfuAndKeepsFlash()
{
    QVERIFY(fs::createDevice(dir(), "dev", "KVR7000"));
    const QString path = fs::devicePath(dir(), "dev");
    const QByteArray before = fs::flashBytes(path);
    QVERIFY(fs::attachFirst());
    QCOMPARE(execute(0x08000000), 0);
    dfuDeviceInfo *list = nullptr;
    QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 0);
    QVERIFY(QFile::exists(path));
    const VirtualDeviceState st = fs::deviceState(path);
    QVERIFY(!st.dfuMode);
    QCOMPARE(st.pointer, 0x08000000u);
    QCOMPARE(fs::flashBytes(path), before);
    // Nothing attached any more.
    QVERIFY(execute(0x08000000) != 0);
    // Back into the boot loader with kvr-vdev plug: listed again.
    QVERIFY(fs::run(fs::tool("kvr-vdev"), {"--dir", dir(), "plug", "dev"}));
    QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 1);
}

void TstFlashSuiteDownload::stuckBusyBootLoaderGivesUp_data()
{
    QTest::addColumn<bool>("erase");
    QTest::addColumn<QString>("message");
    QTest::newRow("erasing a page") << true << "erasing at 0x08030000: the device stays busy";
    QTest::newRow("writing a block") << false << "writing at 0x08030000: the device stays busy";
}

// A boot loader that answers "busy" with a poll time of hours, for ever: the operation
// is given up within the engine's limit (the waits add up on a test clock, nothing
// sleeps), the boot loader is brought back to dfuIDLE and the write reports failure;
// the next write succeeds.
void TstFlashSuiteDownload::stuckBusyBootLoaderGivesUp()
{
    QFETCH(bool, erase);
    QFETCH(QString, message);
    QVERIFY(fs::createDevice(dir(), "dev", "KVR7000"));
    const QString path = fs::devicePath(dir(), "dev");
    QVERIFY(fs::changeDevice(path, [](VirtualDeviceState &s) { s.faultStuckBusyAddr = 0x08030010; }));
    uint32_t address = 0;
    QByteArray image;
    const QString file = imageFile("KVR7000", "bin", "9.7", &address, &image);
    QVERIFY(!file.isEmpty());

    static uint64_t now = 0;
    now = 0;
    DfuEngine::setClock([] { return now; }, [](uint32_t ms) { now += ms; });
    QVERIFY(fs::attachFirst());
    // Without the erase, the first operation on that page is the block's write.
    const int result = downloadFile(fs::wide(file).c_str(), address, erase ? 0 : 1, 1, L"");
    DfuEngine::setClock({}, {});
    QVERIFY(result != 0);
    QVERIFY2(g_messages.filter(message).size() == 1, qPrintable(g_messages.join('\n')));
    QVERIFY2(now >= 20000 && now <= 30000, qPrintable(QString::number(now)));
    const VirtualDeviceState st = fs::deviceState(path);
    QCOMPARE(int(st.state), 2);
    QCOMPARE(int(st.status), 0);
    QVERIFY(!st.stuckBusy);

    g_messages.clear();
    QCOMPARE(downloadFile(fs::wide(file).c_str(), address, 0, 1, L""), 0);
    QCOMPARE(fs::flashAt(path, address, image.size()), image);
}

QTEST_GUILESS_MAIN(TstFlashSuiteDownload)
#include "tst_flashsuitedownload.moc"
