// A board variant that exists only here: one entry in the model table and one preset for
// the virtual devices, nothing else. Discovery finds it, Connect reads its records where
// the entry puts them, the getters show its identity, and the image check and the write
// keep to its application area.
#include <QtTest>

#include "dfumodels.h"
#include "messageboxanswerer.h"
#include "usbdfu.h"
#include "vdevpresets.h"
#include "virtualdevicefile.h"
#include "virtualdevices.h"

#include <QFile>

using Kind = UsbDfu::usbDfuDevice_TypeDef;

namespace {

// A KVR8000-like collar with its application moved up and its records moved down, so
// that nothing of it lies where one of the other boards keeps the same thing.
constexpr DfuModels::Model kvr8100()
{
    DfuModels::Model m{};
    m.kind = 9;
    m.name = "KVR8100";
    m.layout = DfuModels::RecordLayout::Kvr8Collar;
    m.bootloaderStart = 0x08000000;
    m.bootloaderInfo = 0x0801F800;
    m.appStart = 0x08020000;
    m.firmwareInfo = 0x0807C800;
    m.appEnd = 0x0807D000;
    m.backup1 = 0x0807E800;
    m.backup = 0x0807F000;
    m.table = 0x0807F800;
    m.productLines = {"KVR8100", nullptr, nullptr, nullptr};
    m.chipId = 0x470;
    m.topicModels = {"KVR8100H", nullptr, nullptr};
    m.topicNumberWidth = 10;
    return m;
}
constexpr DfuModels::Model KVR8100 = kvr8100();
const Kind kind = Kind(KVR8100.kind);

bool writeFile(const QString &path, const std::string &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

} // namespace

class tst_UsbDfuNewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void foundReadAndWritten();

private:
    QByteArray flashAt(uint32_t address, int length) const
    {
        return vd.flashAt(QStringLiteral("collar"), address, length);
    }
    QString image(const QString &name, const char *preset, const char *version);

    VirtualDevices vd;
};

void tst_UsbDfuNewModel::initTestCase()
{
    DfuModels::table().push_back(KVR8100);
    vdev::presetTable().push_back({"KVR8100", "2.0", "1.3", "KVR8100", "W902RQX", "KVR8100H", 777});

    // No handheld bridge in the working folder: discovery looks at DFU devices only.
    QVERIFY(vd.setUp());

    vdev::Options options;
    options.preset = "kvr8100";
    VirtualDeviceState state;
    std::vector<uint8_t> flash;
    std::string error;
    QVERIFY2(vdev::makeDevice(options, &state, &flash, &error), error.c_str());
    const QString path = vd.devicePath(QStringLiteral("collar"));
    QVERIFY2(VirtualDeviceFile::create(path.toStdString(), state, flash, true, &error), error.c_str());
}

// An Intel HEX image of a preset's firmware, at the address the preset's board puts it.
QString tst_UsbDfuNewModel::image(const QString &name, const char *preset, const char *version)
{
    vdev::ImageOptions options;
    options.preset = preset;
    options.version = version;
    options.line = "KVR8100";
    options.micro = "W902RQX";
    options.codeSize = 0x100;
    std::vector<uint8_t> bytes;
    uint32_t address = 0;
    std::string error;
    const QString path = QDir(vd.images).filePath(name);
    if (!vdev::makeFirmwareImage(options, &bytes, &address, &error)
        || !writeFile(path, vdev::toIntelHex(bytes, address)))
        return QString();
    return path;
}

void tst_UsbDfuNewModel::foundReadAndWritten()
{
    QObject owner;
    UsbDfu dfu(&owner);
    QList<Kind> found;
    connect(&dfu, &UsbDfu::FindDeviceType, &owner, [&found, &dfu](Kind k) {
        found << k;
        dfu.SearchDevice(false);
    });
    dfu.SearchDevice(true);
    QTRY_VERIFY_WITH_TIMEOUT(!found.isEmpty(), 10000);
    QCOMPARE(found.first(), kind);

    MessageBoxAnswerer boxes;
    QCOMPARE(dfu.Connect(kind), 0);
    QVERIFY(dfu.IsConnected());
    QVERIFY2(dfu.GetFwVersion(kind).startsWith(QLatin1String("2.0 ")), qPrintable(dfu.GetFwVersion(kind)));
    QVERIFY2(dfu.GetBootLoaderVersion().startsWith(QLatin1String("1.3 ")), qPrintable(dfu.GetBootLoaderVersion()));
    QCOMPARE(dfu.GetModel(kind), QStringLiteral("KVR8100H"));
    QCOMPARE(dfu.GetSerialNumber(kind), QStringLiteral("777"));
    QCOMPARE(dfu.GetTabVersion(kind), QStringLiteral("7"));
    QCOMPARE(dfu.GetHwVersion(kind), QStringLiteral("2.1-W902RQX"));
    QCOMPARE(dfu.GetGSMTopic(kind), QStringLiteral("2023040000000777"));
    QCOMPARE(dfu.GetMatLoc(kind), QStringLiteral("0"));
    QVERIFY(!dfu.IsRadioAssociated(kind));
    QVERIFY(!dfu.IsGSMAssociated(kind));

    // An image built for the KVR8000 starts below this board's application: refused.
    const QString foreign = image(QStringLiteral("kvr8000.hex"), "KVR8000", "2.1");
    QVERIFY(!foreign.isEmpty());
    QCOMPARE(dfu.CheckFile(foreign, kind), -1);
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("File | File non valido")});

    // Its own image is accepted and written into its application area only.
    const QString own = image(QStringLiteral("kvr8100.hex"), "KVR8100", "2.1");
    QVERIFY(!own.isEmpty());
    QCOMPARE(dfu.CheckFile(own, kind), 0);
    QVERIFY2(dfu.CheckedImageVersion().startsWith(QLatin1String("2.1 ")), qPrintable(dfu.CheckedImageVersion()));
    const QByteArray below = flashAt(KVR8100.appStart - 0x800, 0x800);
    const QByteArray above = flashAt(KVR8100.appEnd, int(DfuModels::FLASH_END - KVR8100.appEnd));
    QCOMPARE(dfu.Upload(own, KVR8100.appStart), 0);
    QCOMPARE(boxes.seen.size(), 1);
    const QByteArray record = flashAt(KVR8100.firmwareInfo, int(sizeof(info_TypeDef)));
    QCOMPARE(record.left(4), QByteArray("2\0\0\0", 4));
    QCOMPARE(record.mid(4, 4), QByteArray("1\0\0\0", 4));
    QCOMPARE(flashAt(KVR8100.appStart - 0x800, 0x800), below);
    QCOMPARE(flashAt(KVR8100.appEnd, int(DfuModels::FLASH_END - KVR8100.appEnd)), above);
}

QTEST_MAIN(tst_UsbDfuNewModel)
#include "tst_usbdfunewmodel.moc"
