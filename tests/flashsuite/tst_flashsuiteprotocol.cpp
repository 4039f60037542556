// The device model at the control-transfer level (as the virtual transport and the libusb
// stand-in drive it), and the protocol engine's request sequence recorded against it.
#include "fsfixture.h"

#include "dfuengine.h"
#include "dfuprotocol.h"
#include "dfutransport.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace dfu;

namespace {

struct Sent {
    uint8_t rt;
    uint8_t req;
    uint16_t value;
    uint16_t length;
    int result;
};

// A connection straight to the model that records every request.
class RecordingConnection : public DfuConnection
{
public:
    explicit RecordingConnection(const std::string &path)
        : model(path)
    {}
    int control(uint8_t rt, uint8_t req, uint16_t value, uint16_t index, uint8_t *data, uint16_t length) override
    {
        int r = model.controlTransfer(rt, req, value, index, data, length);
        log.push_back({rt, req, value, length, r});
        if (rt == REQ_OUT && req == DNLOAD && value == 0 && length >= 5) {
            const uint32_t address = uint32_t(data[1] | data[2] << 8 | data[3] << 16 | uint32_t(data[4]) << 24);
            commands.push_back(qMakePair(int(data[0]), address));
            if (data[0] == 0x21)
                pointer = address;
            if (data[0] == 0x41) {
                events.push_back({'E', address, 0});
                if (beforeFirstErase) {
                    beforeFirstErase();
                    beforeFirstErase = nullptr;
                }
            }
        }
        if ((req == DNLOAD || req == UPLOAD) && value >= 2 && r > 0)
            events.push_back({req == DNLOAD ? 'W' : 'R', pointer + uint32_t(value - 2) * transferSize, uint32_t(r)});
        return r;
    }
    int setAltSetting(int iface, int alt) override { return model.setAltSetting(iface, alt); }

    struct Event {
        char kind; // E erase, W data written, R data read
        uint32_t address;
        uint32_t length;
    };
    DfuDeviceModel model;
    std::vector<Sent> log;
    QList<QPair<int, uint32_t>> commands;
    std::vector<Event> events;
    uint32_t pointer = 0;
    uint32_t transferSize = 2048;
    std::function<void()> beforeFirstErase;
};

} // namespace

class TstFlashSuiteProtocol : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void memoryMaps_data();
    void memoryMaps();
    void descriptors();
    void commandGoesBusyThenIdle();
    void errorsStallUntilCleared();
    void uploadRules();
    void readProtection();
    void pollTimeoutFromBusyModel();
    void unpluggedAndLeftDevicesAnswerNoDevice();
    void engineRequestSequence_data();
    void engineRequestSequence();
    void keptPages_data();
    void keptPages();
    void keptPageChangedBeforeItsVerify();
    void transferFaultStrikesOnce_data();
    void transferFaultStrikesOnce();

private:
    QTemporaryDir *mDir = nullptr;
    QString mPath;
    DfuDeviceModel *mModel = nullptr;
    int out(uint8_t req, uint16_t value, QByteArray data = QByteArray());
    QByteArray in(uint8_t req, uint16_t value, uint16_t length, int *result = nullptr);
    QByteArray status();
    int setAddress(uint32_t address);
    std::unique_ptr<DfuEngine> recordingEngine(RecordingConnection **rec);
};

// An engine attached to the test's device through a connection that records every request.
std::unique_ptr<DfuEngine> TstFlashSuiteProtocol::recordingEngine(RecordingConnection **rec)
{
    mModel->close();
    VirtualDeviceState st;
    if (!mModel->readState(&st))
        return nullptr;
    DfuDeviceDescription d;
    d.key = "dev.vdev";
    RawDfuInterface iface;
    if (!parseDfuConfigDescriptor(DfuDeviceModel::configDescriptor(st), &iface))
        return nullptr;
    d.transferSize = iface.transferSize;
    for (const std::string &name : DfuDeviceModel::altSettingNames(st))
        d.alts.push_back({int(d.alts.size()), name});
    auto conn = std::make_unique<RecordingConnection>(mPath.toStdString());
    if (conn->model.open() != 0)
        return nullptr;
    conn->transferSize = d.transferSize;
    *rec = conn.get();
    auto engine = std::make_unique<DfuEngine>(std::move(conn), d);
    if (!engine->attach())
        return nullptr;
    (*rec)->log.clear();
    (*rec)->commands.clear();
    (*rec)->events.clear();
    return engine;
}

void TstFlashSuiteProtocol::init()
{
    mDir = new QTemporaryDir;
    QVERIFY(mDir->isValid());
    QVERIFY(fs::createDevice(mDir->path(), "dev", "KVR7000"));
    mPath = fs::devicePath(mDir->path(), "dev");
    mModel = new DfuDeviceModel(mPath.toStdString());
    QCOMPARE(mModel->open(), 0);
}

void TstFlashSuiteProtocol::cleanup()
{
    delete mModel;
    delete mDir;
}

int TstFlashSuiteProtocol::out(uint8_t req, uint16_t value, QByteArray data)
{
    return mModel->controlTransfer(REQ_OUT, req, value, 0, reinterpret_cast<uint8_t *>(data.data()),
                                   uint16_t(data.size()));
}

QByteArray TstFlashSuiteProtocol::in(uint8_t req, uint16_t value, uint16_t length, int *result)
{
    QByteArray b(length, '\0');
    int r = mModel->controlTransfer(REQ_IN, req, value, 0, reinterpret_cast<uint8_t *>(b.data()), length);
    if (result)
        *result = r;
    return r < 0 ? QByteArray() : b.left(r);
}

// bStatus, poll timeout (3 bytes), bState, iString
QByteArray TstFlashSuiteProtocol::status()
{
    return in(GETSTATUS, 0, 6);
}

int TstFlashSuiteProtocol::setAddress(uint32_t a)
{
    return out(DNLOAD, 0, QByteArray("\x21", 1) + QByteArray(reinterpret_cast<const char *>(&a), 4));
}

void TstFlashSuiteProtocol::memoryMaps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qulonglong>("total");
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("sector"); // -1: not mapped
    QTest::addColumn<uint>("sectorStart");
    QTest::addColumn<int>("type");
    QTest::newRow("uniform pages") << "@Internal Flash  /0x08000000/256*002Kg" << true << 524288ull << 0x08019800u << 51
                                   << 0x08019800u << 7;
    QTest::newRow("mixed sectors") << "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg" << true << 1048576ull
                                   << 0x08030000u << 5 << 0x08020000u << 7;
    QTest::newRow("two regions") << "@Option Bytes  /0x1FFFC000/01*016 e/0x1FFEC000/01*016 e" << true << 32ull
                                 << 0x1FFEC004u << 1 << 0x1FFEC000u << 5;
    QTest::newRow("bytes, blank multiplier")
        << "@Device ID /0xE0042000/01*004 a" << true << 4ull << 0xE0042003u << 0 << 0xE0042000u << 1;
    QTest::newRow("megabytes, read-only")
        << "@Ext /0x90000000/2*1Ma" << true << 2097152ull << 0x90180000u << 1 << 0x90100000u << 1;
    QTest::newRow("past the end") << "@Internal Flash  /0x08000000/256*002Kg" << true << 524288ull << 0x08080000u << -1
                                  << 0u << 0;
    QTest::newRow("no @") << "Internal Flash  /0x08000000/256*002Kg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("no start") << "@Flash/256*002Kg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("bad type letter") << "@Flash/0x08000000/256*002Kz" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("zero sectors") << "@Flash/0x08000000/0*002Kg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("beyond 4 GiB") << "@Flash/0xFFFFF000/4*002Kg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("regions listed out of order, adjacent")
        << "@F/0x08002000/2*2Kg/0x08000000/4*2Kg" << true << 12288ull << 0x08000800u << 3 << 0x08000800u << 7;
    // Only the grammar above: no signs or blanks inside numbers, no empty items.
    QTest::newRow("sign in the count") << "@F/0x08000000/+2*2Kg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("blank inside the start") << "@F/0x 8000000/2*2Kg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("negative start") << "@F/0x-0/2*2Kg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("start of nine digits") << "@F/0x100000000/1*1Ka" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("empty item") << "@F/0x08000000/1*2Kg,,1*2Kg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("text after the type") << "@F/0x08000000/1*2Kgx" << false << 0ull << 0u << -1 << 0u << 0;
    // 2^44 + 1 MiB wraps to 1 MiB in 64 bits.
    QTest::newRow("size wrapping when multiplied")
        << "@F/0x0/1*17592186044417Mg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("sector of 4 GiB") << "@F/0x0/1*4194304Kg" << false << 0ull << 0u << -1 << 0u << 0;
    QTest::newRow("overlapping regions") << "@F/0x08000000/4*2Kg/0x08001000/4*2Kg" << false << 0ull << 0u << -1 << 0u
                                         << 0;
    QTest::newRow("overlap with a region listed before")
        << "@F/0x08001000/4*2Kg/0x08000000/4*2Kg" << false << 0ull << 0u << -1 << 0u << 0;
}

void TstFlashSuiteProtocol::memoryMaps()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qulonglong, total);
    QFETCH(uint, address);
    QFETCH(int, sector);
    QFETCH(uint, sectorStart);
    QFETCH(int, type);
    MemoryMap map;
    QCOMPARE(map.parse(text.toStdString()), valid);
    if (!valid) {
        QVERIFY(map.isEmpty());
        return;
    }
    QCOMPARE(qulonglong(map.totalSize()), total);
    MemorySector s;
    QCOMPARE(map.sectorAt(address, &s), sector >= 0);
    if (sector >= 0) {
        QCOMPARE(int(s.index), sector);
        QCOMPARE(s.start, sectorStart);
        QCOMPARE(int(s.type), type);
    }
}

void TstFlashSuiteProtocol::descriptors()
{
    VirtualDeviceState st;
    QVERIFY(mModel->readState(&st));
    QByteArray dev(18, '\0');
    QCOMPARE(mModel->controlTransfer(0x80, 6, 0x0100, 0, reinterpret_cast<uint8_t *>(dev.data()), 18), 18);
    QCOMPARE(uint8_t(dev[8]) | uint8_t(dev[9]) << 8, 0x0483);
    QCOMPARE(uint8_t(dev[10]) | uint8_t(dev[11]) << 8, 0xDF11);
    QCOMPARE(uint8_t(dev[12]) | uint8_t(dev[13]) << 8, int(st.bcdDevice));
    // The whole configuration, asked for as hosts do: header first, then wTotalLength.
    QByteArray head(9, '\0');
    QCOMPARE(mModel->controlTransfer(0x80, 6, 0x0200, 0, reinterpret_cast<uint8_t *>(head.data()), 9), 9);
    const int total = uint8_t(head[2]) | uint8_t(head[3]) << 8;
    std::vector<uint8_t> config(static_cast<size_t>(total), 0);
    QCOMPARE(mModel->controlTransfer(0x80, 6, 0x0200, 0, config.data(), uint16_t(total)), total);
    RawDfuInterface iface;
    QVERIFY(parseDfuConfigDescriptor(config, &iface));
    QVERIFY(iface.haveFunctional);
    QCOMPARE(iface.dfuVersion, uint16_t(0x011A));
    QCOMPARE(iface.transferSize, uint16_t(2048));
    QCOMPARE(iface.attributes & 0x03, 0x03); // can download and upload
    QCOMPARE(iface.alts.size(), size_t(2));
    // Alternate setting names are the memory maps.
    uint8_t buf[255];
    int n = mModel->controlTransfer(0x80, 6, uint16_t(0x0300 | iface.alts[0].second), 0x0409, buf, 255);
    QCOMPARE(QString::fromStdString(decodeStringDescriptor(buf, n)), QString("@Internal Flash  /0x08000000/256*002Kg"));
    MemoryMap map;
    QVERIFY(map.parse(decodeStringDescriptor(buf, n)));
    QCOMPARE(map.totalSize(), uint64_t(512 * 1024));
    MemorySector s;
    QVERIFY(map.sectorAt(0x08019000, &s));
    QCOMPARE(s.index, 50u);
    QVERIFY(s.readable() && s.erasable() && s.writable());
    n = mModel->controlTransfer(0x80, 6, uint16_t(0x0300 | iface.alts[1].second), 0x0409, buf, 255);
    QVERIFY(map.parse(decodeStringDescriptor(buf, n)));
    QVERIFY(map.covers(0xE0042000, 4, 1) && !map.covers(0xE0042000, 4, 4));
}

void TstFlashSuiteProtocol::commandGoesBusyThenIdle()
{
    QCOMPARE(setAddress(0x08019000), 5);
    QCOMPARE(int(status()[4]), int(dfuDNBUSY));
    const QByteArray s = status();
    QCOMPARE(int(s[0]), int(OK));
    QCOMPARE(int(s[4]), int(dfuDNLOAD_IDLE));
    // Data at block 3 lands one transfer size after the pointer; NOR programming.
    QCOMPARE(out(DNLOAD, 0, QByteArray("\x41", 1) + QByteArray("\x00\x98\x01\x08", 4)), 5); // erase 0x08019800
    status();
    QCOMPARE(int(status()[4]), int(dfuDNLOAD_IDLE));
    QCOMPARE(out(DNLOAD, 3, QByteArray(16, '\x5A')), 16);
    status();
    QCOMPARE(int(status()[4]), int(dfuDNLOAD_IDLE));
    QCOMPARE(fs::flashAt(mPath, 0x08019800, 17), QByteArray(16, '\x5A') + QByteArray(1, '\xFF'));
    QCOMPARE(out(DNLOAD, 3, QByteArray(16, '\xA5')), 16); // no erase: only bits cleared
    status();
    status();
    QCOMPARE(fs::flashAt(mPath, 0x08019800, 16), QByteArray(16, '\x00'));
    QCOMPARE(out(ABORT, 0), 0);
    QCOMPARE(int(in(GETSTATE, 0, 1)[0]), int(dfuIDLE));
}

void TstFlashSuiteProtocol::errorsStallUntilCleared()
{
    QCOMPARE(setAddress(0x20000000), 5); // not in the flash map
    QCOMPARE(int(status()[4]), int(dfuDNBUSY));
    QByteArray s = status();
    QCOMPARE(int(s[4]), int(dfuERROR));
    QCOMPARE(int(s[0]), int(errTARGET));
    QCOMPARE(setAddress(0x08019000), int(ERR_PIPE));
    QCOMPARE(out(ABORT, 0), int(ERR_PIPE));
    QCOMPARE(int(status()[0]), int(errTARGET));
    QCOMPARE(out(CLRSTATUS, 0), 0);
    s = status();
    QCOMPARE(int(s[4]), int(dfuIDLE));
    QCOMPARE(int(s[0]), int(OK));
    // Block 1 and unknown commands stall; a zero-length download from idle leaves DFU.
    QCOMPARE(out(DNLOAD, 1, QByteArray(4, '\0')), int(ERR_PIPE));
    QCOMPARE(out(CLRSTATUS, 0), 0);
    QCOMPARE(out(DNLOAD, 0, QByteArray("\x55", 1)), int(ERR_PIPE));
    QCOMPARE(out(CLRSTATUS, 0), 0);
    // Oversized blocks stall.
    QCOMPARE(out(DNLOAD, 2, QByteArray(4096, '\0')), int(ERR_PIPE));
    QCOMPARE(int(status()[0]), int(errSTALLEDPKT));
}

void TstFlashSuiteProtocol::uploadRules()
{
    QCOMPARE(in(UPLOAD, 0, 16), QByteArray("\x00\x21\x41\x92", 4));
    QCOMPARE(setAddress(0x0807E800), 5);
    int r = 0;
    in(UPLOAD, 2, 58, &r); // still in dfuDNLOAD-SYNC
    QCOMPARE(r, int(ERR_PIPE));
    QCOMPARE(out(CLRSTATUS, 0), 0);
    QCOMPARE(setAddress(0x0807E800), 5);
    status();
    status();
    QCOMPARE(out(ABORT, 0), 0);
    QCOMPARE(in(UPLOAD, 2, 58), fs::flashAt(mPath, 0x0807E800, 58));
    QCOMPARE(in(UPLOAD, 3, 58), fs::flashAt(mPath, 0x0807E800 + 2048, 58));
    QCOMPARE(int(in(GETSTATE, 0, 1)[0]), int(dfuUPLOAD_IDLE));
    // A block reaching past the end of the flash is short and ends the upload.
    QCOMPARE(out(ABORT, 0), 0);
    QCOMPARE(setAddress(0x0807FFF0), 5);
    status();
    status();
    QCOMPARE(out(ABORT, 0), 0);
    QCOMPARE(in(UPLOAD, 2, 64).size(), 16);
    QCOMPARE(int(in(GETSTATE, 0, 1)[0]), int(dfuIDLE));
}

void TstFlashSuiteProtocol::readProtection()
{
    QVERIFY(fs::changeDevice(mPath, [](VirtualDeviceState &s) { s.readProtected = true; }));
    int r = 0;
    in(UPLOAD, 2, 64, &r);
    QCOMPARE(r, int(ERR_PIPE));
    QByteArray s = status();
    QCOMPARE(int(s[4]), int(dfuERROR));
    QCOMPARE(int(s[0]), int(errVENDOR));
    QCOMPARE(out(CLRSTATUS, 0), 0);
    QCOMPARE(out(DNLOAD, 0, QByteArray("\x41\x00\x90\x01\x08", 5)), 5); // page erase refused too
    status();
    QCOMPARE(int(status()[0]), int(errVENDOR));
    QCOMPARE(out(CLRSTATUS, 0), 0);
    // Read unprotect: the flash is wiped and the chip resets.
    QCOMPARE(out(DNLOAD, 0, QByteArray("\x92", 1)), 1);
    status();
    QCOMPARE(fs::flashAt(mPath, 0x08000000, 512 * 1024), QByteArray(512 * 1024, '\xFF'));
    QVERIFY(!fs::deviceState(mPath).readProtected);
    QCOMPARE(in(GETSTATE, 0, 1, &r), QByteArray());
    QCOMPARE(r, int(ERR_NO_DEVICE));
}

void TstFlashSuiteProtocol::pollTimeoutFromBusyModel()
{
    QVERIFY(mModel->setBusyTimes(25, 20, 0, 0));
    QCOMPARE(out(DNLOAD, 0, QByteArray("\x41\x00\x90\x01\x08", 5)), 5);
    QByteArray s = status();
    QCOMPARE(int(s[4]), int(dfuDNBUSY));
    QCOMPARE(uint8_t(s[1]) | uint8_t(s[2]) << 8 | uint8_t(s[3]) << 16, 25);
    QCOMPARE(int(status()[4]), int(dfuDNLOAD_IDLE));
    QCOMPARE(setAddress(0x08019000), 5);
    status();
    status();
    QCOMPARE(out(DNLOAD, 2, QByteArray(1024, '\x11')), 1024); // half a 2 KiB program time
    s = status();
    QCOMPARE(uint8_t(s[1]) | uint8_t(s[2]) << 8 | uint8_t(s[3]) << 16, 10);
}

void TstFlashSuiteProtocol::unpluggedAndLeftDevicesAnswerNoDevice()
{
    QByteArray b(1, '\0');
    QVERIFY(QFile::rename(mPath, mDir->path() + "/moved.vdev"));
    QCOMPARE(mModel->controlTransfer(REQ_IN, GETSTATE, 0, 0, reinterpret_cast<uint8_t *>(b.data()), 1),
             int(ERR_NO_DEVICE));
    QVERIFY(QFile::rename(mDir->path() + "/moved.vdev", mPath));
    QCOMPARE(mModel->open(), 0);
    // Leave: pointer, zero-length download, GETSTATUS reports manifestation, then it is gone.
    QCOMPARE(setAddress(0x08000000), 5);
    status();
    status();
    QCOMPARE(out(DNLOAD, 0), 0);
    QCOMPARE(int(status()[4]), int(dfuMANIFEST));
    QCOMPARE(mModel->controlTransfer(REQ_IN, GETSTATE, 0, 0, reinterpret_cast<uint8_t *>(b.data()), 1),
             int(ERR_NO_DEVICE));
    QVERIFY(!fs::deviceState(mPath).dfuMode);
    QCOMPARE(mModel->open(), int(ERR_NO_DEVICE));
}

using Spans = QList<QPair<uint32_t, int>>;    // address, length
using Commands = QList<QPair<int, uint32_t>>; // 0x41 erase / 0x21 set address, address
Q_DECLARE_METATYPE(Spans)
Q_DECLARE_METATYPE(Commands)

void TstFlashSuiteProtocol::engineRequestSequence_data()
{
    QTest::addColumn<int>("transferSize");
    QTest::addColumn<Spans>("segments");
    QTest::addColumn<Commands>("commands"); // every command, in order
    QTest::addColumn<Spans>("pieces");      // what each address setting writes and reads back
    QTest::addColumn<Spans>("pagesRead");   // read before the erase

    // Two runs: 10000 bytes from the application start, 3000 bytes in two later pages.
    // All pages but the one holding the image's end are erased first; that page is
    // erased only after the rest is written and verified, and has its own address.
    const Spans twoRuns{{0x08019000u, 10000}, {0x08030100u, 3000}};
    Commands twoRunsCommands;
    for (uint32_t p = 0x08019000; p < 0x08019000 + 10000; p += 2048)
        twoRunsCommands << qMakePair(0x41, p);
    twoRunsCommands << qMakePair(0x41, 0x08030000u) << qMakePair(0x21, 0x08019000u) << qMakePair(0x21, 0x08030100u)
                    << qMakePair(0x41, 0x08030800u) << qMakePair(0x21, 0x08030800u);
    const Spans twoRunsPieces{{0x08019000u, 10000}, {0x08030100u, 0x700}, {0x08030800u, 3000 - 0x700}};
    const Spans twoRunsRead{{0x08019000u, 5 * 2048}, {0x08030000u, 2 * 2048}};
    QTest::newRow("two runs, 2 KiB transfers") << 2048 << twoRuns << twoRunsCommands << twoRunsPieces << twoRunsRead;
    QTest::newRow("two runs, 1 KiB transfers") << 1024 << twoRuns << twoRunsCommands << twoRunsPieces << twoRunsRead;

    // The last run lies in the page where the run before it ends: that page, with the
    // bytes of both runs, goes last.
    QTest::newRow("last page shared by two runs")
        << 2048 << Spans{{0x08019000u, 5000}, {0x0801A400u, 100}}
        << Commands{{0x41, 0x08019000u}, {0x41, 0x08019800u}, {0x21, 0x08019000u},
                    {0x41, 0x0801A000u}, {0x21, 0x0801A000u}, {0x21, 0x0801A400u}}
        << Spans{{0x08019000u, 4096}, {0x0801A000u, 5000 - 4096}, {0x0801A400u, 100}} << Spans{{0x08019000u, 3 * 2048}};

    // Within one page there is nothing to keep back: erase, write, verify.
    QTest::newRow("one page") << 2048 << Spans{{0x08030100u, 500}} << Commands{{0x41, 0x08030000u}, {0x21, 0x08030100u}}
                              << Spans{{0x08030100u, 500}} << Spans{{0x08030000u, 2048}};
}

void TstFlashSuiteProtocol::engineRequestSequence()
{
    QFETCH(int, transferSize);
    QFETCH(Spans, segments);
    QFETCH(Commands, commands);
    QFETCH(Spans, pieces);
    QFETCH(Spans, pagesRead);
    QVERIFY(fs::changeDevice(mPath, [&](VirtualDeviceState &s) { s.transferSize = uint16_t(transferSize); }));
    RecordingConnection *rec = nullptr;
    std::unique_ptr<DfuEngine> engine = recordingEngine(&rec);
    QVERIFY(engine);
    DfuEngine &e = *engine;

    std::vector<ImageSegment> segs;
    int imageBytes = 0;
    for (int i = 0; i < segments.size(); ++i) {
        ImageSegment s;
        s.address = segments[i].first;
        s.data.assign(size_t(segments[i].second), uint8_t(0x3C + i));
        segs.push_back(s);
        imageBytes += segments[i].second;
    }
    QVERIFY2(e.write(segs, true, true), e.lastError().c_str());

    // Before anything is erased, every page the image covers is read whole, adjacent
    // pages from one address setting (a page that already holds its content is kept; the
    // page holding the image's end is put back should its new content fail).
    Spans readBack;
    while (!rec->commands.isEmpty() && rec->commands.first().first == 0x21)
        readBack << qMakePair(rec->commands.takeFirst().second, 0);
    int commandsSeen = 0;
    for (size_t i = 0; i < rec->log.size(); ++i) {
        const Sent &r = rec->log[i];
        QVERIFY2(r.req != DNLOAD || r.value == 0, "data written before the pages were read");
        if (r.req == DNLOAD && ++commandsSeen > readBack.size()) {
            rec->log.erase(rec->log.begin(), rec->log.begin() + long(i));
            break;
        }
        if (r.req == UPLOAD)
            readBack[commandsSeen - 1].second += r.length;
    }
    QCOMPARE(readBack, pagesRead);
    QCOMPARE(rec->commands, commands);

    // Per piece: blocks from 2 with consecutive numbers, the full transfer size but for
    // the piece's last, and the same blocks read back straight after.
    QList<int> wantBlocks, wantLengths;
    for (const auto &p : pieces) {
        for (int at = 0, block = 2; at < p.second; at += transferSize, ++block) {
            wantBlocks << block;
            wantLengths << qMin(transferSize, p.second - at);
        }
    }
    QList<int> blocks, lengths, uploads;
    for (const Sent &r : rec->log) {
        if (r.rt == REQ_OUT && r.req == DNLOAD && r.value >= 2) {
            blocks << r.value;
            lengths << r.length;
        }
        if (r.rt == REQ_IN && r.req == UPLOAD)
            uploads << r.value;
        QVERIFY(r.result >= 0);
    }
    QCOMPARE(blocks, wantBlocks);
    QCOMPARE(lengths, wantLengths);
    QCOMPARE(uploads, wantBlocks); // verify reads the same blocks back
    // Write and read-back alternate piece by piece: each piece is verified before the
    // next command (in particular before the last page is erased).
    // (C: commands, W: data written, R: data read back.)
    QByteArray order;
    for (const Sent &r : rec->log) {
        const char c = r.req == UPLOAD ? 'R' : (r.req == DNLOAD && r.value >= 2) ? 'W' : (r.req == DNLOAD) ? 'C' : 0;
        if (c && !order.endsWith(c))
            order += c;
    }
    QByteArray wantOrder;
    for (const auto &c : commands) {
        if (!wantOrder.endsWith('C'))
            wantOrder += 'C';
        if (c.first == 0x21)
            wantOrder += "WR";
    }
    QCOMPARE(order, wantOrder);

    // Per DNLOAD two GETSTATUS (busy, idle); per piece one ABORT before its read-back and one after.
    const int dnloads = commands.size() + wantBlocks.size();
    const int getStatus =
        int(std::count_if(rec->log.begin(), rec->log.end(), [](const Sent &r) { return r.req == GETSTATUS; }));
    QCOMPARE(getStatus, 2 * dnloads);
    QCOMPARE(int(rec->log.size()), 3 * dnloads + wantBlocks.size() + 2 * pieces.size());
    for (int i = 0; i < segments.size(); ++i)
        QCOMPARE(fs::flashAt(mPath, segments[i].first, segments[i].second),
                 QByteArray(segments[i].second, char(0x3C + i)));
    int pieceBytes = 0;
    for (const auto &p : pieces)
        pieceBytes += p.second;
    QCOMPARE(pieceBytes, imageBytes);
}


// A device that already holds parts of the image (a write retried after it stopped half
// way): the image covers six pages, the last one only in part; only the pages that do
// not hold what the write leaves are erased and written.
namespace {
const uint32_t KEPT_BASE = 0x08019000;
const int KEPT_SIZE = 5 * 2048 + 1000;
} // namespace
using Pages = QList<int>;
Q_DECLARE_METATYPE(Pages)

void TstFlashSuiteProtocol::keptPages_data()
{
    QTest::addColumn<Pages>("differ");  // pages whose image bytes differ before the write
    QTest::addColumn<int>("pastEnd");   // a programmed cell at this offset of the last page, beyond the image
    QTest::addColumn<Pages>("erased");  // in order
    QTest::addColumn<Spans>("written"); // contiguous stretches written, in order (offsets in the image)

    QTest::newRow("device holds the image") << Pages{} << -1 << Pages{} << Spans{};
    QTest::newRow("record page differs") << Pages{5} << -1 << Pages{5} << Spans{{10240u, 1000}};
    // The erase clears the page's cells beyond the image too: a programmed one there makes
    // the page differ from what a full write leaves.
    QTest::newRow("cell beyond the image's end") << Pages{} << 1500 << Pages{5} << Spans{{10240u, 1000}};
    QTest::newRow("first and record page") << Pages{0, 5} << -1 << Pages{0, 5} << Spans{{0u, 2048}, {10240u, 1000}};
    QTest::newRow("two middle pages, record page the same") << Pages{2, 3} << -1 << Pages{2, 3} << Spans{{4096u, 4096}};
    QTest::newRow("every page") << Pages{0, 1, 2, 3, 4, 5} << -1 << Pages{0, 1, 2, 3, 4, 5}
                                << Spans{{0u, 10240}, {10240u, 1000}};
}

void TstFlashSuiteProtocol::keptPages()
{
    QFETCH(Pages, differ);
    QFETCH(int, pastEnd);
    QFETCH(Pages, erased);
    QFETCH(Spans, written);
    const QByteArray image = fs::pseudoRandom(KEPT_SIZE, 3);
    const QByteArray full = image + QByteArray(6 * 2048 - KEPT_SIZE, char(0xFF)); // what a full write leaves
    QByteArray device = full;
    for (int p : differ)
        device[p * 2048 + 100] = char(~device[p * 2048 + 100]);
    if (pastEnd >= 0)
        device[5 * 2048 + pastEnd] = 0;
    QVERIFY(fs::setFlashAt(mPath, KEPT_BASE, device));

    RecordingConnection *rec = nullptr;
    std::unique_ptr<DfuEngine> engine = recordingEngine(&rec);
    QVERIFY(engine);
    ImageSegment seg;
    seg.address = KEPT_BASE;
    seg.data.assign(image.begin(), image.end());
    QVERIFY2(engine->write({seg}, true, true), engine->lastError().c_str());
    QCOMPARE(fs::flashAt(mPath, KEPT_BASE, full.size()), full);

    // Read whole first, then erase and write only what differs.
    QVERIFY(!rec->events.empty());
    QCOMPARE(rec->events.front().kind, 'R');
    size_t i = 0;
    uint32_t readFirst = 0;
    for (; i < rec->events.size() && rec->events[i].kind == 'R' && rec->events[i].address == KEPT_BASE + readFirst; ++i)
        readFirst += rec->events[i].length;
    QCOMPARE(readFirst, 6u * 2048);
    Pages erasedNow;
    Spans writtenNow;
    QVector<int> readCount(KEPT_SIZE, 0);
    size_t lastErase = rec->events.size();
    size_t lastBelowRecordPage = 0;
    for (; i < rec->events.size(); ++i) {
        const RecordingConnection::Event &e = rec->events[i];
        const uint32_t offset = e.address - KEPT_BASE;
        if (e.kind == 'E') {
            erasedNow << int(offset / 2048);
            if (offset == 5 * 2048)
                lastErase = i;
        } else if (e.kind == 'W') {
            if (rec->events[i - 1].kind == 'W'
                && writtenNow.last().first + uint32_t(writtenNow.last().second) == offset)
                writtenNow.last().second += int(e.length);
            else
                writtenNow << qMakePair(offset, int(e.length));
        } else {
            for (uint32_t k = 0; k < e.length; ++k)
                ++readCount[int(offset + k)];
        }
        if (e.kind != 'E' && offset < 5 * 2048)
            lastBelowRecordPage = i;
    }
    QCOMPARE(erasedNow, erased);
    QCOMPARE(writtenNow, written);
    // The record page is erased only once every other page is written and verified.
    if (lastErase < rec->events.size() && differ.size() > 1)
        QVERIFY(lastErase > lastBelowRecordPage);
    // The verify reads every byte of the image once, kept or written.
    QCOMPARE(readCount.count(1), KEPT_SIZE);
}

// A kept page is read back again at the end: a cell that changed after the first read
// (here: just as the first page is erased) fails the write before the record page is
// touched.
void TstFlashSuiteProtocol::keptPageChangedBeforeItsVerify()
{
    const QByteArray image = fs::pseudoRandom(KEPT_SIZE, 3);
    QByteArray device = image + QByteArray(6 * 2048 - KEPT_SIZE, char(0xFF));
    device[100] = char(~device[100]);
    device[5 * 2048 + 100] = char(~device[5 * 2048 + 100]);
    QVERIFY(fs::setFlashAt(mPath, KEPT_BASE, device));
    const QByteArray recordPage = device.mid(5 * 2048);

    RecordingConnection *rec = nullptr;
    std::unique_ptr<DfuEngine> engine = recordingEngine(&rec);
    QVERIFY(engine);
    const uint32_t cell = KEPT_BASE + 2048 + 7;
    rec->beforeFirstErase = [&] { QVERIFY(fs::setFlashAt(mPath, cell, QByteArray(1, char(image[2048 + 7] ^ 0x01)))); };
    ImageSegment seg;
    seg.address = KEPT_BASE;
    seg.data.assign(image.begin(), image.end());
    QVERIFY(!engine->write({seg}, true, true));
    QVERIFY2(QString::fromStdString(engine->lastError()).contains("verify failed at 0x08019807"),
             engine->lastError().c_str());
    QCOMPARE(fs::flashAt(mPath, KEPT_BASE + 5 * 2048, 2048), recordPage);
    QCOMPARE(rec->commands.count(qMakePair(0x41, KEPT_BASE + 5 * 2048)), 0);
    QCOMPARE(int(fs::deviceState(mPath).state), 2);
}

void TstFlashSuiteProtocol::transferFaultStrikesOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("transfer"); // 1: the erase command, 2 and 3: its status requests
    QTest::addColumn<int>("result");   // of that transfer
    QTest::addColumn<bool>("erased");  // the page was erased
    QTest::addColumn<int>("state");    // afterwards (GETSTATE), -1: the device is gone
    QTest::addColumn<int>("bStatus");  // of the next GETSTATUS

    QTest::newRow("unplug instead of the erase") << "unplug" << 1 << int(ERR_NO_DEVICE) << false << -1 << 0;
    QTest::newRow("stall instead of the erase")
        << "stall" << 1 << int(ERR_PIPE) << false << int(dfuERROR) << int(errSTALLEDPKT);
    QTest::newRow("erase carried out, reported failed")
        << "error" << 1 << 5 << true << int(dfuERROR) << int(errUNKNOWN);
    QTest::newRow("error status while busy") << "error" << 2 << 6 << true << int(dfuERROR) << int(errUNKNOWN);
    QTest::newRow("error status at the end") << "error" << 3 << 6 << true << int(dfuERROR) << int(errUNKNOWN);
    QTest::newRow("unplug at a status request") << "unplug" << 2 << int(ERR_NO_DEVICE) << true << -1 << 0;
}

// The transfer chosen by its number fails the way asked, once: later transfers are
// answered as usual (CLRSTATUS clears the error), and the fault is gone from the file.
void TstFlashSuiteProtocol::transferFaultStrikesOnce()
{
    QFETCH(QString, kind);
    QFETCH(int, transfer);
    QFETCH(int, result);
    QFETCH(bool, erased);
    QFETCH(int, state);
    QFETCH(int, bStatus);

    QVERIFY(fs::changeDevice(mPath, [&](VirtualDeviceState &st) {
        st.transfers = 0;
        st.faultTransfer = transfer;
        st.faultTransferKind = kind.toStdString();
    }));
    QVERIFY(fs::flashAt(mPath, 0x08019800, 4) != QByteArray(4, '\xFF'));
    QList<int> results;
    results << out(DNLOAD, 0, QByteArray("\x41", 1) + QByteArray("\x00\x98\x01\x08", 4)); // erase 0x08019800
    QByteArray b(6, '\0');
    for (int i = 0; i < 2 && results.last() >= 0; ++i)
        results << mModel->controlTransfer(REQ_IN, GETSTATUS, 0, 0, reinterpret_cast<uint8_t *>(b.data()), 6);
    QCOMPARE(results.value(transfer - 1), result);
    // An unplugged device waits in the folder's "unplugged" sub-folder.
    const QString file = state < 0 ? mDir->path() + "/unplugged/dev.vdev" : mPath;
    QCOMPARE(QFileInfo::exists(mPath), state >= 0);
    QCOMPARE(fs::flashAt(file, 0x08019800, 4) == QByteArray(4, '\xFF'), erased);
    QCOMPARE(fs::deviceState(file).faultTransfer, int64_t(-1));
    if (state < 0)
        return;
    QCOMPARE(int(in(GETSTATE, 0, 1).at(0)), state);
    QCOMPARE(int(status().at(0)), bStatus);
    QCOMPARE(out(CLRSTATUS, 0), 0);
    QCOMPARE(setAddress(0x08019000), 5);
    QCOMPARE(int(status()[4]), int(dfuDNBUSY));
    QCOMPARE(int(status()[4]), int(dfuDNLOAD_IDLE));
}

QTEST_GUILESS_MAIN(TstFlashSuiteProtocol)
#include "tst_flashsuiteprotocol.moc"
