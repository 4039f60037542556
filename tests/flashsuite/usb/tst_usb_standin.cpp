// The libusb-1.0 stand-in seen through the libusb-1.0 API: enumeration of the device folder,
// the descriptors a host parses, interface claims, alternate settings, unplugging, reset and
// the transfer counter.
#include "memorymap.h"
#include "usbstandinfixture.h"

#include <QtTest>

#include <set>

using namespace usbfixture;

namespace {

// One entry of the libusb device list: its bus number, its device address and a copy of its device
// descriptor.
struct Listed {
    std::string path;
    uint8_t bus = 0;
    uint8_t address = 0;
    libusb_device_descriptor descriptor{};
};

// The devices libusb lists, by device address.
std::vector<Listed> listDevices(libusb_context *ctx)
{
    std::vector<Listed> out;
    libusb_device **list = nullptr;
    // A negative count means libusb returned an error. The loop is skipped and the result is
    // empty, and the list is freed only when the call succeeded.
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        Listed l;
        l.bus = libusb_get_bus_number(list[i]);
        l.address = libusb_get_device_address(list[i]);
        libusb_get_device_descriptor(list[i], &l.descriptor);
        out.push_back(l);
    }
    // Passing 1 also unreferences each listed device.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return out;
}

// Opens the first listed device.
libusb_device_handle *openFirst(libusb_context *ctx, int *result = nullptr)
{
    libusb_device **list = nullptr;
    libusb_device_handle *h = nullptr;
    // Stays LIBUSB_ERROR_NOT_FOUND when nothing is listed, so *result then reports that and no
    // handle is returned.
    int r = LIBUSB_ERROR_NOT_FOUND;
    if (libusb_get_device_list(ctx, &list) > 0)
        r = libusb_open(list[0], &h);
    // The list is freed after libusb_open, since an open handle keeps its own reference to the
    // device.
    if (list)
        libusb_free_device_list(list, 1);
    if (result)
        *result = r;
    return r == 0 ? h : nullptr;
}

// Requests string descriptor index in language lang with a raw GET_DESCRIPTOR. The reply holds its
// length in byte 0, its type in byte 1, then UTF-16LE code units, and only the low byte of each
// unit is kept. For "SERIAL-42" the length is 2 + 18 = 20, giving 9 characters. A short reply or a
// wrong type returns "<error r>", so a comparison fails with the code shown.
std::string stringDescriptor(libusb_device_handle *h, uint8_t index, uint16_t lang)
{
    unsigned char buf[255];
    const int r = libusb_control_transfer(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                          uint16_t(LIBUSB_DT_STRING << 8 | index), lang, buf, sizeof buf, 1000);
    if (r < 2 || buf[1] != LIBUSB_DT_STRING)
        return "<error " + std::to_string(r) + ">";
    std::string s;
    // Bounded by both the received count and the declared length, so bytes beyond either are never
    // read.
    for (int i = 2; i + 1 < std::min<int>(r, buf[0]); i += 2)
        s += char(buf[i]);
    return s;
}

int dfuState(libusb_device_handle *h)
{
    unsigned char s[6];
    // 0xA1 is a class request to the interface, device to host. The 6-byte GETSTATUS reply carries
    // the DFU state in byte 4. A failed or short transfer returns the libusb result instead.
    const int r = libusb_control_transfer(h, 0xA1, 3 /* GETSTATUS */, 0, 0, s, 6, 1000);
    return r == 6 ? s[4] : r;
}

} // namespace

class TestUsbStandIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(standInLoaded(), "the test must run with the stand-in on LD_LIBRARY_PATH");
        // One context serves every test and is closed in cleanupTestCase().
        QCOMPARE(libusb_init(&mCtx), 0);
    }
    void cleanupTestCase() { libusb_exit(mCtx); }

    void enumeration_data()
    {
        QTest::addColumn<QStringList>("dfuDevices");
        // Entries are "kind:name". Only the names in dfuDevices may be listed.
        QTest::addColumn<QStringList>("otherFiles"); // left DFU mode, unplugged, or not a device file
        QTest::newRow("empty folder") << QStringList() << QStringList();
        QTest::newRow("one device") << QStringList{"a"} << QStringList();
        QTest::newRow("three devices") << QStringList{"a", "b", "c"} << QStringList();
        QTest::newRow("device running its application") << QStringList{"a"} << QStringList{"app:b"};
        QTest::newRow("unplugged and foreign files")
            << QStringList{"b"} << QStringList{"unplugged:a", "file:notes.txt", "file:c.vdev.bak"};
    }
    void enumeration()
    {
        QFETCH(QStringList, dfuDevices);
        QFETCH(QStringList, otherFiles);
        DeviceFolder folder;
        for (const QString &n : dfuDevices)
            QVERIFY(!folder.add(n).path.empty());
        for (const QString &entry : otherFiles) {
            const QString kind = entry.section(':', 0, 0), name = entry.section(':', 1);
            if (kind == "app") {
                // The device file stays in the folder but is no longer in DFU mode.
                QVERIFY(folder.add(name).edit([](VirtualDeviceState &st) { st.dfuMode = false; }));
            } else if (kind == "unplugged") {
                const Device d = folder.add(name);
                QVERIFY(QDir(folder.path()).mkpath("unplugged"));
                QVERIFY(QFile::rename(QString::fromStdString(d.path), folder.filePath("unplugged/" + name + ".vdev")));
            } else {
                // A file with this first line but with a name that is not a device file's.
                QVERIFY(folder.writeFile(name, "KVRVDEV 1\n"));
            }
        }

        const std::vector<Listed> first = listDevices(mCtx);
        QCOMPARE(int(first.size()), dfuDevices.size());
        std::set<int> addresses;
        for (const Listed &l : first) {
            QCOMPARE(l.descriptor.idVendor, uint16_t(0x0483));
            QCOMPARE(l.descriptor.idProduct, uint16_t(0xDF11));
            QCOMPARE(l.descriptor.bNumConfigurations, uint8_t(1));
            QVERIFY(l.bus > 0);
            // A USB device address lies in 1..127.
            QVERIFY(l.address > 0 && l.address < 128);
            addresses.insert(l.address);
        }
        // The set holds one entry per distinct address, so equal sizes mean no two devices share
        // an address.
        QCOMPARE(int(addresses.size()), dfuDevices.size()); // one address per device

        // A device keeps its address while another one is plugged in beside it.
        QVERIFY(!folder.add("zz-late").path.empty());
        const std::vector<Listed> second = listDevices(mCtx);
        QCOMPARE(int(second.size()), dfuDevices.size() + 1);
        // Every address seen in the first listing must appear again in the second.
        for (const Listed &l : first) {
            bool kept = false;
            for (const Listed &m : second)
                kept = kept || m.address == l.address;
            QVERIFY(kept);
        }
    }

    void missingFolderListsNothing()
    {
        DeviceFolder folder;
        qputenv("KVR_VIRTUAL_DEVICE_DIR", QFile::encodeName(folder.filePath("absent")));
        libusb_device **list = nullptr;
        QCOMPARE(libusb_get_device_list(mCtx, &list), ssize_t(0));
        QVERIFY(list && !list[0]); // an empty, NULL-terminated list
        libusb_free_device_list(list, 1);
    }

    // What a DFU host reads from the descriptors: one DFU-mode interface with an alternate
    // setting per memory region, named by its memory map, and the functional descriptor.
    void descriptors_data()
    {
        QTest::addColumn<uint>("flashKiB");
        QTest::addColumn<uint>("transferSize");
        QTest::addColumn<bool>("idRegister");
        QTest::newRow("512 KiB, 2 KiB transfers, ID register") << 512u << 2048u << true;
        QTest::newRow("256 KiB, 1 KiB transfers, flash only") << 256u << 1024u << false;
    }
    void descriptors()
    {
        QFETCH(uint, flashKiB);
        QFETCH(uint, transferSize);
        QFETCH(bool, idRegister);
        DeviceFolder folder;
        const Device dev = folder.add("d", [&](VirtualDeviceState &st) {
            st.flashKiB = flashKiB;
            st.transferSize = uint16_t(transferSize);
            st.idRegister = idRegister;
            st.bcdDevice = 0x0231;
            st.serial = "SERIAL-42";
        });
        QVERIFY(!dev.path.empty());

        libusb_device **list = nullptr;
        QCOMPARE(libusb_get_device_list(mCtx, &list), ssize_t(1));
        libusb_device_descriptor dd;
        QCOMPARE(libusb_get_device_descriptor(list[0], &dd), 0);
        QCOMPARE(dd.bcdDevice, uint16_t(0x0231));
        libusb_config_descriptor *cfg = nullptr;
        // Only configuration index 0 exists, matching bNumConfigurations 1.
        QCOMPARE(libusb_get_config_descriptor(list[0], 1, &cfg), int(LIBUSB_ERROR_NOT_FOUND));
        QCOMPARE(libusb_get_config_descriptor(list[0], 0, &cfg), 0);
        QVERIFY(cfg);
        QCOMPARE(int(cfg->bNumInterfaces), 1);
        const libusb_interface &itf = cfg->interface[0];
        // A second alternate setting exists only when the ID register is enabled.
        QCOMPARE(itf.num_altsetting, idRegister ? 2 : 1);
        int functional = 0;
        std::vector<uint8_t> names;
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor &alt = itf.altsetting[a];
            QCOMPARE(int(alt.bInterfaceNumber), 0);
            QCOMPARE(int(alt.bAlternateSetting), a);
            QCOMPARE(int(alt.bInterfaceClass), 0xFE);
            QCOMPARE(int(alt.bInterfaceSubClass), 0x01);
            QCOMPARE(int(alt.bInterfaceProtocol), 0x02);
            QCOMPARE(int(alt.bNumEndpoints), 0);
            names.push_back(alt.iInterface);
            // Walks the extra bytes as a chain of descriptors, each beginning with its own length.
            // The f[0] >= 2 check keeps the walk moving forward. Type 0x21 is the DFU functional
            // descriptor: attributes at 2, transfer size at 5-6, DFU version at 7-8.
            for (int at = 0; at + 2 <= alt.extra_length; at += alt.extra[at]) {
                const unsigned char *f = alt.extra + at;
                QVERIFY(f[0] >= 2);
                if (f[1] != 0x21)
                    continue;
                ++functional;
                QCOMPARE(int(f[0]), 9);
                QVERIFY(f[2] & 0x01);    // can download
                QVERIFY(f[2] & 0x02);    // can upload
                QVERIFY(!(f[2] & 0x04)); // not manifestation tolerant
                QCOMPARE(uint(f[5] | f[6] << 8), transferSize);
                QCOMPARE(f[7] | f[8] << 8, 0x011A);
            }
        }
        // Exactly one functional descriptor must appear across all alternate settings.
        QCOMPARE(functional, 1);
        libusb_free_config_descriptor(cfg);

        libusb_device_handle *h = nullptr;
        QCOMPARE(libusb_open(list[0], &h), 0);
        libusb_free_device_list(list, 1);
        unsigned char langs[4];
        // String index 0 returns the language list. Its first language ID, in bytes 2-3, must be
        // 0x0409.
        QCOMPARE(libusb_control_transfer(h, 0x80, 6, LIBUSB_DT_STRING << 8, 0, langs, 4, 1000), 4);
        const uint16_t lang = uint16_t(langs[2] | langs[3] << 8);
        QCOMPARE(lang, uint16_t(0x0409));
        QCOMPARE(stringDescriptor(h, dd.iSerialNumber, lang), std::string("SERIAL-42"));
        unsigned char ascii[64];
        // The libusb ASCII helper returns 9 characters and terminates the buffer, so it can be
        // compared as a C string.
        QCOMPARE(libusb_get_string_descriptor_ascii(h, dd.iSerialNumber, ascii, sizeof ascii), 9);
        QCOMPARE(reinterpret_cast<const char *>(ascii), "SERIAL-42");

        // The first alternate setting's name is the flash memory map.
        MemoryMap map;
        // On a parse failure the message shows the raw string.
        QVERIFY2(map.parse(stringDescriptor(h, names[0], lang)), stringDescriptor(h, names[0], lang).c_str());
        QCOMPARE(QString::fromStdString(map.name()).remove(QLatin1Char('@')).trimmed(), QString("Internal Flash"));
        // For the 256 KiB row the map must total 262144 bytes.
        QCOMPARE(uint64_t(map.totalSize()), uint64_t(flashKiB) * 1024);
        MemorySector s;
        QVERIFY(map.sectorAt(0x08000000, &s));
        QCOMPARE(s.size, 2048u);
        QVERIFY(s.readable() && s.erasable() && s.writable());
        if (idRegister) {
            MemoryMap id;
            QVERIFY(id.parse(stringDescriptor(h, names[1], lang)));
            QVERIFY(id.sectorAt(0xE0042000, &s) && s.readable() && !s.writable());
        }
        // Functional descriptor asked for directly, as hosts do when the extras lack it.
        unsigned char f[9];
        // Requests descriptor type 0x21 directly with a standard GET_DESCRIPTOR (0x80, request 6).
        QCOMPARE(libusb_control_transfer(h, 0x80, 6, 0x21 << 8, 0, f, 9, 1000), 9);
        QCOMPARE(f[7] | f[8] << 8, 0x011A);
        libusb_close(h);
    }

    // Claims are exclusive between handles (as between programs); alternate settings need a
    // claim and must exist; releasing puts the interface back to alternate setting 0.
    void claimsAndAltSettings()
    {
        DeviceFolder folder;
        QVERIFY(!folder.add("d").path.empty());
        libusb_device_handle *a = openFirst(mCtx);
        libusb_device_handle *b = openFirst(mCtx);
        QVERIFY(a && b);
        // Selecting an alternate setting before claiming the interface fails.
        QCOMPARE(libusb_set_interface_alt_setting(a, 0, 1), int(LIBUSB_ERROR_NOT_FOUND)); // not claimed
        QCOMPARE(libusb_claim_interface(a, 1), int(LIBUSB_ERROR_NOT_FOUND));              // no such interface
        QCOMPARE(libusb_claim_interface(a, 0), 0);
        QCOMPARE(libusb_claim_interface(b, 0), int(LIBUSB_ERROR_BUSY));
        QCOMPARE(libusb_set_interface_alt_setting(a, 0, 1), 0);
        unsigned char alt = 0xEE;
        // GET_INTERFACE reports the current alternate setting, 1 after the set above.
        QCOMPARE(libusb_control_transfer(a, 0x81, LIBUSB_REQUEST_GET_INTERFACE, 0, 0, &alt, 1, 1000), 1);
        QCOMPARE(int(alt), 1);
        QCOMPARE(libusb_set_interface_alt_setting(a, 0, 7), int(LIBUSB_ERROR_NOT_FOUND));
        QCOMPARE(libusb_release_interface(a, 0), 0);
        // Releasing twice fails the second time.
        QCOMPARE(libusb_release_interface(a, 0), int(LIBUSB_ERROR_NOT_FOUND));
        QCOMPARE(libusb_claim_interface(b, 0), 0);
        QCOMPARE(libusb_control_transfer(b, 0x81, LIBUSB_REQUEST_GET_INTERFACE, 0, 0, &alt, 1, 1000), 1);
        // b sees setting 0 after claiming the interface that a released, so the release reset it.
        QCOMPARE(int(alt), 0);
        libusb_close(a);
        libusb_close(b); // closing with a claim held releases it
        libusb_device_handle *c = openFirst(mCtx);
        QVERIFY(c);
        QCOMPARE(libusb_claim_interface(c, 0), 0);
        libusb_close(c);
    }

    // Every control transfer (SET_INTERFACE included) is counted by the device; a bus reset
    // clears an error; a device that left DFU mode or was unplugged answers no more.
    void countingResetAndDeparture()
    {
        DeviceFolder folder;
        const Device dev = folder.add("d");
        QVERIFY(dev.plugged());
        libusb_device_handle *h = openFirst(mCtx);
        QVERIFY(h);
        QCOMPARE(libusb_claim_interface(h, 0), 0);
        // The counter is cleared after open and claim, so only the six transfers that follow are
        // counted: one SET_INTERFACE and five GETSTATUS.
        QVERIFY(DfuDeviceModel(dev.path).resetTransferCount());
        QCOMPARE(libusb_set_interface_alt_setting(h, 0, 0), 0);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(dfuState(h), 2); // dfuIDLE
        QCOMPARE(dev.transfers(), uint64_t(6));

        // A request the boot loader refuses stalls and leaves it in dfuERROR; reset clears it.
        unsigned char block[16] = {};
        // DNLOAD (request 1) sent in the IN direction stalls with LIBUSB_ERROR_PIPE and leaves
        // state 10. libusb_reset_device brings the device back to state 2.
        QCOMPARE(libusb_control_transfer(h, 0xA1, 1 /* DNLOAD as IN */, 2, 0, block, 16, 1000), int(LIBUSB_ERROR_PIPE));
        QCOMPARE(dfuState(h), 10);
        QCOMPARE(libusb_reset_device(h), 0);
        QCOMPARE(dfuState(h), 2);

        // Leave: zero-length DNLOAD, then GETSTATUS starts the application.
        QCOMPARE(libusb_control_transfer(h, 0x21, 1, 0, 0, nullptr, 0, 1000), 0);
        // This GETSTATUS returns state 7 and starts the application. After that the handle gets
        // LIBUSB_ERROR_NO_DEVICE, a reset finds nothing, and the device is no longer listed.
        QCOMPARE(dfuState(h), 7); // dfuMANIFEST
        QCOMPARE(libusb_control_transfer(h, 0xA1, 3, 0, 0, block, 6, 1000), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(libusb_reset_device(h), int(LIBUSB_ERROR_NOT_FOUND));
        libusb_close(h);
        QVERIFY(listDevices(mCtx).empty());

        // Back in the boot loader, then pulled out while open.
        QVERIFY(dev.enterDfu());
        h = openFirst(mCtx);
        QVERIFY(h);
        QVERIFY(QDir(folder.path()).mkpath("unplugged"));
        // The file is moved while the handle is still open. The next transfer on that handle
        // returns LIBUSB_ERROR_NO_DEVICE.
        QVERIFY(QFile::rename(QString::fromStdString(dev.path), folder.filePath("unplugged/d.vdev")));
        QCOMPARE(libusb_control_transfer(h, 0xA1, 3, 0, 0, block, 6, 1000), int(LIBUSB_ERROR_NO_DEVICE));
        libusb_close(h);
        QVERIFY(listDevices(mCtx).empty());
    }

    // A device that drops off the bus as the host opens it.
    void goneBeforeOpen()
    {
        DeviceFolder folder;
        // The fault makes libusb_open fail with LIBUSB_ERROR_NO_DEVICE, and afterwards the device
        // is no longer listed.
        const Device dev = folder.add("d", [](VirtualDeviceState &st) { st.faultGoneBeforeAttach = true; });
        int r = 0;
        QVERIFY(!openFirst(mCtx, &r));
        QCOMPARE(r, int(LIBUSB_ERROR_NO_DEVICE));
        QVERIFY(listDevices(mCtx).empty());
    }

private:
    // Created in initTestCase() and shared by every test.
    libusb_context *mCtx = nullptr;
};

QTEST_GUILESS_MAIN(TestUsbStandIn)
#include "tst_usb_standin.moc"
