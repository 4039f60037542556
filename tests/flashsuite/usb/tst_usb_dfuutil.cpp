// Our flash library on its USB transport and Debian's dfu-util, both over the libusb-1.0
// stand-in, on the same virtual devices: each reads back what the other wrote, both see the
// same device, and injected device errors make both fail while ours leaves the device usable.
#include "FlashSuite_API.h"
#include "usbstandinfixture.h"

#include <QtTest>

using namespace usbfixture;

namespace {

bool attach(dfuDeviceInfo *entry = nullptr)
{
    dfuDeviceInfo *list = nullptr;
    if (getDfuDeviceList(&list, 0xDF11, 0x0483) != 1 || !list)
        return false;
    if (entry)
        *entry = list[0];
    return connectDfuBootloader(list[0].usbIndex) == 0;
}

// Attaches and reads length bytes at address through our library; empty on failure.
QByteArray oursRead(uint32_t address, int length)
{
    unsigned char *data = nullptr;
    if (!attach() || readMemory(address, &data, unsigned(length)) != 0 || !data)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(data), length);
}

// Attaches and writes a .bin file through our library, with verification.
int oursWrite(const QString &file, uint32_t address)
{
    if (!attach())
        return -100;
    const std::wstring path = file.toStdWString();
    return downloadFile(path.c_str(), address, 0, 1, L"");
}

QString hex(uint32_t v)
{
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0'));
}

void addImageRows()
{
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("size");
    QTest::newRow("400 KiB") << 0x08010000u << 400 * 1024;
    QTest::newRow("odd size at an application start") << 0x08019000u << 5001;
    QTest::newRow("last page of the flash") << 0x0807F800u << 2048;
    QTest::newRow("whole flash") << 0x08000000u << 512 * 1024;
}

} // namespace

class TestUsbDfuUtil : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(standInLoaded(), "the test must run with the stand-in on LD_LIBRARY_PATH");
        QVERIFY2(!dfuUtil().isEmpty(), "dfu-util is missing (scripts/setup installs it)");
        setVerbosityLevel(1);
    }
    void cleanup() { deleteInterfaceList(); }

    // dfu-util lists the virtual device with the identity our library reports for it; once
    // our library starts the application, neither lists it any more.
    void bothListTheDevice()
    {
        DeviceFolder folder;
        const Device dev = folder.add("d", [](VirtualDeviceState &st) { st.serial = "3471ABCD0042"; });
        QVERIFY(dev.plugged());

        const Run list = run(dfuUtil(), {"-l"}, folder);
        QVERIFY2(list.finished && list.exitCode == 0, qPrintable(list.output));
        dfuDeviceInfo ours{};
        QVERIFY(attach(&ours));
        QCOMPARE(ours.dfuVersion, 0x011Au);
        QCOMPARE(QString(ours.serialNumber), QString("3471ABCD0042"));
        const QString flashLine = QStringLiteral("Found DFU: [0483:df11] ver=0220, devnum=%1, cfg=1, intf=0, "
                                                 "path=\"%2-")
                                      .arg(ours.addressNumber)
                                      .arg(ours.busNumber);
        QVERIFY2(list.output.contains(flashLine), qPrintable(list.output));
        QVERIFY2(list.output.contains("alt=0, name=\"@Internal Flash  /0x08000000/256*002Kg\", "
                                      "serial=\"3471ABCD0042\""),
                 qPrintable(list.output));
        QVERIFY2(list.output.contains("alt=1, name=\"@Device ID /0xE0042000/01*004 a\""), qPrintable(list.output));

        QCOMPARE(execute(0x08000000), 0);
        deleteInterfaceList();
        const Run after = run(dfuUtil(), {"-l"}, folder);
        QVERIFY2(after.finished, qPrintable(after.output));
        QVERIFY2(!after.output.contains("Found DFU"), qPrintable(after.output));
        QCOMPARE(getDfuDeviceList(nullptr, 0xDF11, 0x0483), 0);
    }

    // A device whose strings cannot be read yet is listed without them, and read again by the
    // next scan rather than kept so until it is unplugged.
    void failedStringReadsAreReadAgain()
    {
        DeviceFolder folder;
        const Device dev = folder.add("d", [](VirtualDeviceState &st) { st.serial = "3471ABCD0042"; });
        QVERIFY(dev.plugged());
        qputenv("KVR_STANDIN_FAIL_STRINGS", "1");
        dfuDeviceInfo *list = nullptr;
        const int found = getDfuDeviceList(&list, 0xDF11, 0x0483);
        qunsetenv("KVR_STANDIN_FAIL_STRINGS");
        QCOMPARE(found, 1);
        QCOMPARE(QString(list[0].serialNumber), QString());
        deleteInterfaceList();

        QCOMPARE(getDfuDeviceList(&list, 0xDF11, 0x0483), 1);
        QCOMPARE(QString(list[0].serialNumber), QString("3471ABCD0042"));
        QVERIFY(attach());
        generalInf *info = getDeviceGeneralInf();
        QVERIFY(info);
        QCOMPARE(QString(info->description), QString("@Internal Flash  /0x08000000/256*002Kg"));
    }

    // dfu-util writes and leaves; our library reads back through the stand-in.
    void dfuUtilWritesOursReads_data() { addImageRows(); }
    void dfuUtilWritesOursReads()
    {
        QFETCH(uint, address);
        QFETCH(int, size);
        DeviceFolder folder;
        // Old contents everywhere: a write that skipped an erase would leave them showing.
        const Device dev = folder.add("d", {}, randomBytes(512 * 1024, 7));
        const QByteArray image = randomBytes(size, address ^ uint(size));
        QVERIFY(folder.writeFile("image.bin", image));

        const Run w =
            run(dfuUtil(), {"-a", "0", "-s", hex(address) + ":leave", "-D", folder.filePath("image.bin")}, folder);
        QVERIFY2(w.finished && w.exitCode == 0, qPrintable(w.output));
        VirtualDeviceState st;
        QVERIFY(dev.state(&st));
        QVERIFY(!st.dfuMode); // the leave request started the application
        QVERIFY(dev.enterDfu());

        const QByteArray back = oursRead(address, size);
        QCOMPARE(back.size(), size);
        QVERIFY(back == image);
    }

    // Our library writes and verifies; dfu-util reads back through the stand-in.
    void oursWritesDfuUtilReads_data() { addImageRows(); }
    void oursWritesDfuUtilReads()
    {
        QFETCH(uint, address);
        QFETCH(int, size);
        DeviceFolder folder;
        const Device dev = folder.add("d", {}, randomBytes(512 * 1024, 11));
        const QByteArray image = randomBytes(size, ~address ^ uint(size));
        QVERIFY(folder.writeFile("image.bin", image));

        QCOMPARE(oursWrite(folder.filePath("image.bin"), address), 0);
        deleteInterfaceList();
        const Run r = run(
            dfuUtil(), {"-a", "0", "-s", hex(address) + ":" + QString::number(size), "-U", folder.filePath("back.bin")},
            folder);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.output));
        QVERIFY(folder.readFile("back.bin") == image);
    }

    // A device error during the write: dfu-util fails, ours fails, and ours leaves the device
    // so that the next attempt works without a reset (and starts even from the error state
    // dfu-util left behind).
    void injectedErrors_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("programming error") << "write-error";
        QTest::newRow("unplugged at 40 %") << "disconnect";
        QTest::newRow("gone as the host attaches") << "gone";
    }
    void injectedErrors()
    {
        QFETCH(QString, fault);
        const uint32_t address = 0x08019000;
        DeviceFolder folder;
        const Device dev = folder.add("d");
        const QByteArray image = randomBytes(200 * 1024, 99);
        QVERIFY(folder.writeFile("image.bin", image));
        auto inject = [&] {
            return dev.edit([&](VirtualDeviceState &st) {
                if (fault == "write-error")
                    st.faultWriteErrorAddr = address + 0x9000;
                else if (fault == "disconnect")
                    st.faultDisconnectPercent = 40;
                else
                    st.faultGoneBeforeAttach = true;
            });
        };
        auto afterFailure = [&] {
            if (fault != "write-error") {
                QVERIFY(!dev.plugged());
                QVERIFY(dev.replug());
            }
        };

        QVERIFY(inject());
        const Run w =
            run(dfuUtil(), {"-a", "0", "-s", hex(address) + ":leave", "-D", folder.filePath("image.bin")}, folder);
        QVERIFY2(w.finished, qPrintable(w.output));
        QVERIFY2(w.exitCode != 0, qPrintable(w.output));
        afterFailure();

        QVERIFY(inject());
        QVERIFY(oursWrite(folder.filePath("image.bin"), address) != 0);
        deleteInterfaceList();
        afterFailure();
        VirtualDeviceState st;
        QVERIFY(dev.state(&st));
        QVERIFY(st.dfuMode);
        QCOMPARE(int(st.state), 2); // dfuIDLE: nothing for the next host to clean up
        QCOMPARE(int(st.status), 0);

        QVERIFY(dev.edit([](VirtualDeviceState &s) {
            s.faultWriteErrorAddr = -1;
            s.faultDisconnectPercent = 0;
            s.faultGoneBeforeAttach = false;
        }));
        QCOMPARE(oursWrite(folder.filePath("image.bin"), address), 0);
        deleteInterfaceList();
        const Run r = run(
            dfuUtil(),
            {"-a", "0", "-s", hex(address) + ":" + QString::number(image.size()), "-U", folder.filePath("back.bin")},
            folder);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.output));
        QVERIFY(folder.readFile("back.bin") == image);
    }

    // A cell that stores a wrong bit: dfu-util writes without noticing (its own read-back
    // shows the flipped byte), our verification refuses the write.
    void wrongCellCaughtByVerify()
    {
        const uint32_t address = 0x08019000;
        const uint32_t bad = address + 0x1234;
        DeviceFolder folder;
        const Device dev = folder.add("d", [&](VirtualDeviceState &st) { st.faultVerifyMismatchAddr = bad; });
        const QByteArray image = randomBytes(64 * 1024, 5);
        QVERIFY(folder.writeFile("image.bin", image));

        const Run w = run(dfuUtil(), {"-a", "0", "-s", hex(address), "-D", folder.filePath("image.bin")}, folder);
        QVERIFY2(w.finished && w.exitCode == 0, qPrintable(w.output));
        const Run r = run(
            dfuUtil(),
            {"-a", "0", "-s", hex(address) + ":" + QString::number(image.size()), "-U", folder.filePath("back.bin")},
            folder);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.output));
        const QByteArray back = folder.readFile("back.bin");
        QCOMPARE(back.size(), image.size());
        int differing = 0;
        for (int i = 0; i < image.size(); ++i)
            differing += back[i] != image[i] ? 1 : 0;
        QCOMPARE(differing, 1);
        QVERIFY(back[int(bad - address)] != image[int(bad - address)]);

        QVERIFY(oursWrite(folder.filePath("image.bin"), address) != 0);
        VirtualDeviceState st;
        QVERIFY(dev.state(&st));
        QCOMPARE(int(st.state), 2);
    }
};

QTEST_GUILESS_MAIN(TestUsbDfuUtil)
#include "tst_usb_dfuutil.moc"
