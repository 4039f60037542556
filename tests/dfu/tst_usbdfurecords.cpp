// What the identity getters show, decoded from crafted record copies by the free
// functions they call, and the library callbacks that turn progress into usbdfuEvent
// objects.
#include <QtTest>

#include "recorddecode.h"
#include "testabledfu.h"
#include "eventcollector.h"
#include "usbdfuevent.h"

using Kind = UsbDfu::usbDfuDevice_TypeDef;

namespace {

// Receives UsbDfu's progress events as the main window does.
using Recorder = EventCollector;

// QEvent::User + 7 is 1007, a type distinct from the 1001 of UsbDfu's events. The callback tests
// post one before each call, so the recorder's count of other events shows whether the callback
// processed pending events.
const QEvent::Type OtherEvent = static_cast<QEvent::Type>(QEvent::User + 7);

} // namespace

// Two groups of tests: the free RecordDecode functions and getters fed with hand-made record
// copies, and the free callbacks lBar and DisplayMessage that deliver usbdfuEvent objects to the
// owner of a UsbDfu.
class tst_UsbDfuRecords : public QObject
{
    Q_OBJECT

private slots:
    void hardwareText_data();
    void hardwareText();
    void gsmTopic_data();
    void gsmTopic();
    void versionText_data();
    void versionText();
    void erasedFlash();
    void fullWidthTexts();
    void kindSelectsTheCopy();
    void trackerGetters_data();
    void trackerGetters();

    void eventCarriesItsFields();
    void loadBar_data();
    void loadBar();
    void displayMessage_data();
    void displayMessage();
    void noReceiverNoDelivery();
};

// Each row sets a hardware number, a minor number and two info records, then names the text that
// the kind's decoder must build from them.
void tst_UsbDfuRecords::hardwareText_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<quint32>("hwVer");
    QTest::addColumn<quint32>("hwMinor");
    QTest::addColumn<QString>("fwLine");
    QTest::addColumn<QString>("blMicro");
    QTest::addColumn<int>("deviceId");
    QTest::addColumn<int>("flashSize");
    QTest::addColumn<QString>("expected");

    // Collars: the micro code is the boot loader's, the product line the firmware's.
    QTest::newRow("kvr7 upper bytes ignored") << UsbDfu::USBDFU_DEVICE_KVR7 << 0x00000102u << 0x00000005u << "KVR7-LTE"
                                              << "H23KB" << 0 << 0 << "2.5-H23KB KVR7-LTE";
    // Format for collars is major.minor-micro line, with the micro taken from the boot loader
    // record, since the firmware record's micro H21KA never shows.
    QTest::newRow("kvr7 plain") << UsbDfu::USBDFU_DEVICE_KVR7 << 2u << 1u << "KVR70"
                                << "H23KBZ9Q" << 0 << 0 << "2.1-H23KBZ9Q KVR70";
    // 0xABCD0003 shows as 3 and 0x100 as 0, so only the low byte of each number counts; a KVR8
    // leaves the product line out, giving 3.0-W902RQX.
    QTest::newRow("kvr8 no product line") << UsbDfu::USBDFU_DEVICE_KVR8 << 0xABCD0003u << 0x100u << "KVR8000"
                                          << "W902RQX" << 0 << 0 << "3.0-W902RQX";
    // A kind that is neither collar gets an empty text from hwVersion.
    QTest::newRow("other kind") << UsbDfu::USBDFU_DEVICE_ZR4000 << 2u << 1u << "KVR7"
                                << "H23KB" << 0 << 0 << "";

    // Tracker: variant from the chip's id and flash size.
    QTest::newRow("zr143 H21KA") << UsbDfu::USBDFU_DEVICE_ZR143 << 1u << 2u << "ZR143"
                                 << "" << 0x415 << 512 << "1.2-H21KA";
    // Chip 0x415 maps to H21KA with 512 of flash and to H21KB with 1024.
    QTest::newRow("zr143 H21KB") << UsbDfu::USBDFU_DEVICE_ZR143 << 1u << 2u << "ZR143"
                                 << "" << 0x415 << 1024 << "1.2-H21KB";
    // Chip 0x461 gives H23KB whatever the flash size; 0x301 and 0x204 show as 1.4, the low bytes
    // again.
    QTest::newRow("zr143 H23KB any size") << UsbDfu::USBDFU_DEVICE_ZR143 << 0x301u << 0x204u << "ZR143"
                                          << "" << 0x461 << 77 << "1.4-H23KB";
    // A pair absent from the variant table keeps the version and the dash but adds no variant.
    QTest::newRow("zr143 size missing from table") << UsbDfu::USBDFU_DEVICE_ZR143 << 1u << 2u << "ZR143"
                                                   << "" << 0x415 << 256 << "1.2-";
    QTest::newRow("zr143 chip missing from table") << UsbDfu::USBDFU_DEVICE_ZR143 << 1u << 2u << "ZR143"
                                                   << "" << 0x444 << 512 << "1.2-";
    // A firmware line other than ZR143 replaces the version with ND while the variant is still
    // decoded.
    QTest::newRow("zr143 other line") << UsbDfu::USBDFU_DEVICE_ZR143 << 1u << 2u << "KVR7"
                                      << "" << 0x461 << 512 << "ND-H23KB";
    QTest::newRow("zr143 other line no variant") << UsbDfu::USBDFU_DEVICE_ZR143 << 1u << 2u << "KVR8000"
                                                 << "" << 0x415 << 128 << "ND-";
}

void tst_UsbDfuRecords::hardwareText()
{
    QFETCH(Kind, kind);
    QFETCH(quint32, hwVer);
    QFETCH(quint32, hwMinor);
    QFETCH(QString, fwLine);
    QFETCH(QString, blMicro);
    QFETCH(int, deviceId);
    QFETCH(int, flashSize);
    QFETCH(QString, expected);

    // Value-initialised, so every field the row does not set is zero.
    RecordDecode::DeviceRecords records{};
    setInfo(records.FwInfo, "4", "12", "2024-01-01", qPrintable(fwLine), "H21KA");
    setInfo(records.BLInfo, "1", "0", "2023-01-01", "KVR7", qPrintable(blMicro));
    // All three table copies get the same numbers, so the row needs no knowledge of which copy a
    // kind reads.
    records.Tabella.HwVer = records.KVR8Tabella.HwVer = records.DefaultSettingZR143.HwVer = hwVer;
    records.Tabella.pad0_2 = records.KVR8Tabella.pad0_2 = records.DefaultSettingZR143.pad0_2 = hwMinor;
    // Chip id and flash size reach only the tracker decoder.
    generalInf info = {};
    info.deviceId = quint16(deviceId);
    info.flashSize = flashSize;

    // The tracker has its own decoder that takes the chip information; every other kind goes
    // through hwVersion.
    const QString actual = kind == UsbDfu::USBDFU_DEVICE_ZR143 ? RecordDecode::trackerHwVersion(records, &info)
                                                               : RecordDecode::hwVersion(kind, records);
    QCOMPARE(actual, expected);
}

// Topic is year, two-digit month and serial number, the number zero-padded to 5 digits for a KVR7
// and 10 for a KVR8.
void tst_UsbDfuRecords::gsmTopic_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("model");
    QTest::addColumn<quint32>("year");
    QTest::addColumn<quint32>("month");
    QTest::addColumn<quint32>("number");
    QTest::addColumn<QString>("expected");

    // 2023, 4 and 123 give 2023 + 04 + 00123.
    QTest::newRow("KVR7200") << UsbDfu::USBDFU_DEVICE_KVR7 << "KVR7200" << 2023u << 4u << 123u << "20230400123";
    QTest::newRow("KVR7300") << UsbDfu::USBDFU_DEVICE_KVR7 << "KVR7300" << 2023u << 12u << 98765u << "20231298765";
    // Width is a minimum: the 7-digit 1234567 is kept whole.
    QTest::newRow("KVR7300 wide number") << UsbDfu::USBDFU_DEVICE_KVR7 << "KVR7300" << 2023u << 4u << 1234567u
                                         << "2023041234567";
    QTest::newRow("KVR7 other model") << UsbDfu::USBDFU_DEVICE_KVR7 << "KVR7100" << 2023u << 4u << 123u << "";
    // Model must match exactly; a trailing space is enough to give no topic.
    QTest::newRow("KVR7 model not exact") << UsbDfu::USBDFU_DEVICE_KVR7 << "KVR7200 " << 2023u << 4u << 123u << "";
    QTest::newRow("KVR7 rule is not the KVR8 one")
        << UsbDfu::USBDFU_DEVICE_KVR7 << "KVR8000H" << 2023u << 4u << 123u << "";
    // For a KVR8 only KVR8000H has a topic, padded here to 0000000123.
    QTest::newRow("KVR8000H") << UsbDfu::USBDFU_DEVICE_KVR8 << "KVR8000H" << 2023u << 4u << 123u << "2023040000000123";
    QTest::newRow("KVR8 other model") << UsbDfu::USBDFU_DEVICE_KVR8 << "KVR8000" << 2023u << 4u << 123u << "";
    // All-ones month is read as signed -1, padded to two characters as -1.
    QTest::newRow("month -1") << UsbDfu::USBDFU_DEVICE_KVR7 << "KVR7200" << 2023u << 0xFFFFFFFFu << 123u
                              << "2023-100123";
    // A number of -1 keeps its sign inside the 5-character width, giving -0001.
    QTest::newRow("number -1") << UsbDfu::USBDFU_DEVICE_KVR7 << "KVR7200" << 2023u << 4u << 0xFFFFFFFFu
                               << "202304-0001";
    QTest::newRow("kvr8 number -1") << UsbDfu::USBDFU_DEVICE_KVR8 << "KVR8000H" << 2023u << 4u << 0xFFFFFFFFu
                                    << "202304-000000001";
    // Year, unlike month and number, is read unsigned: 4294967295.
    QTest::newRow("year is unsigned") << UsbDfu::USBDFU_DEVICE_KVR7 << "KVR7200" << 0xFFFFFFFFu << 4u << 1u
                                      << "42949672950400001";
    // A tracker has no topic even with a matching collar model.
    QTest::newRow("tracker kind") << UsbDfu::USBDFU_DEVICE_ZR143 << "KVR7200" << 2023u << 4u << 123u << "";
}

void tst_UsbDfuRecords::gsmTopic()
{
    QFETCH(Kind, kind);
    QFETCH(QString, model);
    QFETCH(quint32, year);
    QFETCH(quint32, month);
    QFETCH(quint32, number);
    QFETCH(QString, expected);

    RecordDecode::DeviceRecords records{};
    // Both model copies are set, so the row decides only through its kind which copy is read.
    setField(records.Tabella.Modello, qPrintable(model));
    setField(records.KVR8Tabella.Modello, qPrintable(model));
    records.Tabella.Col_AnnoProduzione = records.KVR8Tabella.Col_AnnoProduzione = year;
    records.Tabella.Col_MeseProduzione = records.KVR8Tabella.Col_MeseProduzione = month;
    records.Tabella.Col_Matricola = records.KVR8Tabella.Col_Matricola = number;
    QCOMPARE(RecordDecode::gsmTopic(kind, records), expected);
}

void tst_UsbDfuRecords::versionText_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("expected");

    // Builds the raw bytes of one info record, every byte not written by setInfo left at 0x5A.
    auto record = [](const char *major, const char *minor, const char *date, const char *micro) {
        info_TypeDef info;
        std::memset(&info, 0x5A, sizeof info); // bytes after a NUL must not show
        setInfo(info, major, minor, date, "KVR7", micro);
        // An empty date puts a visible byte right after the leading NUL; the expected blank date
        // shows the text stops at the first NUL.
        if (!*date)
            info.VersionDate[1] = 'X';
        return QByteArray(reinterpret_cast<const char *>(&info), sizeof info);
    };
    // Format is major.minor date micro; the product line KVR7 never appears.
    QTest::newRow("example") << record("4", "12", "D", "H23KB") << "4.12 D H23KB";
    QTest::newRow("blank date") << record("0", "9", "", "H21KA") << "0.9  H21KA";
    // Each field filled to its width, 4, 4, 20 and 20 characters, with no NUL; decoding must stop
    // at each field's end.
    QTest::newRow("full widths") << record("1234", "5678", "2024-01-01 12:00:00 ", "H23KBZ9Q-0123456789A")
                                 << "1234.5678 2024-01-01 12:00:00  H23KBZ9Q-0123456789A";
    // Field bytes are decoded as UTF-8, so the two-byte degree sign becomes one character.
    QTest::newRow("utf-8") << record("5", "0", "1\xc2\xb0 gen", "W902RQX")
                           << QString::fromUtf8("5.0 1\xc2\xb0 gen W902RQX");
}

void tst_UsbDfuRecords::versionText()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, expected);

    RecordDecode::DeviceRecords records{};
    // Same bytes go into the firmware and the boot loader copies, so one expected text serves both
    // decoders.
    std::memcpy(&records.FwInfo, record.constData(), sizeof(info_TypeDef));
    std::memcpy(&records.BLInfo, record.constData(), sizeof(info_TypeDef));
    QCOMPARE(RecordDecode::versionText(records.FwInfo), expected);
    QCOMPARE(RecordDecode::versionText(records.BLInfo), expected);
    // The getters show the same, and the kind is not consulted.
    TestableDfu dfu;
    // TestableDfu exposes the records the getters read, so they can be checked without a device.
    dfu.records() = records;
    QCOMPARE(dfu.GetFwVersion(UsbDfu::USBDFU_DEVICE_KVR7), expected);
    QCOMPARE(dfu.GetFwVersion(UsbDfu::USBDFU_DEVICE_ZR143), expected);
    QCOMPARE(dfu.GetBootLoaderVersion(), expected);
    // trackerFwVersion answers only when the product line is ZR143; otherwise it gives ND, as
    // trackerGetters shows.
    setField(records.FwInfo.LineaProdotto, "ZR143");
    QCOMPARE(RecordDecode::trackerFwVersion(records), expected);
}

// Flash that the device never wrote reads as 0xFF everywhere.
void tst_UsbDfuRecords::erasedFlash()
{
    RecordDecode::DeviceRecords records{};
    std::memset(&records.Tabella, 0xFF, sizeof records.Tabella);
    std::memset(&records.KVR8Tabella, 0xFF, sizeof records.KVR8Tabella);
    std::memset(&records.BackUpMem, 0xFF, sizeof records.BackUpMem);
    std::memset(&records.KVR8BackupMem, 0xFF, sizeof records.KVR8BackupMem);

    for (Kind kind : {UsbDfu::USBDFU_DEVICE_KVR7, UsbDfu::USBDFU_DEVICE_KVR8}) {
        // An erased 32-bit table version shows unsigned, 4294967295.
        QCOMPARE(RecordDecode::tabVersion(kind, records), QStringLiteral("4294967295"));
        // Low bytes of all-ones numbers give 255.255 before the dash.
        QVERIFY2(RecordDecode::hwVersion(kind, records).startsWith(QLatin1String("255.255-")),
                 qPrintable(RecordDecode::hwVersion(kind, records)));
        // Erased model bytes match no model rule, so there is no topic.
        QCOMPARE(RecordDecode::gsmTopic(kind, records), QString());
        // Radio locator is a 16-bit field: 0xFFFF shows as 65535.
        QCOMPARE(RecordDecode::radioLocator(kind, records), QStringLiteral("65535"));
        // Flags read as non-zero count as associated, so erased flash reads as associated.
        QVERIFY(RecordDecode::radioAssociated(kind, records));
        QVERIFY(RecordDecode::gsmAssociated(kind, records));
        // Shown as it decodes, cut at the field's width.
        QCOMPARE(RecordDecode::collarModel(kind, records), QString(32, QChar(0xFFFD)));
    }
    // KVR8 serial shows 16 bits and the KVR7 one 32 bits.
    QCOMPARE(RecordDecode::serialNumber(UsbDfu::USBDFU_DEVICE_KVR8, records), QStringLiteral("65535"));
    QCOMPARE(RecordDecode::serialNumber(UsbDfu::USBDFU_DEVICE_KVR7, records), QStringLiteral("4294967295"));
}

// A text that fills its field has no NUL: it must stop at the field's end and
// not run into the next field.
void tst_UsbDfuRecords::fullWidthTexts()
{
    RecordDecode::DeviceRecords records{};
    // Product line KVR7-LTE12 is 10 characters, as wide as the 10 erased bytes in trackerGetters.
    setInfo(records.FwInfo, "4", "12", "D", "KVR7-LTE12", "H23KB");
    setInfo(records.BLInfo, "1", "0", "D", "KVR7", "H23KB");
    const char model[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; // 32 characters
    setField(records.Tabella.Modello, model);
    setField(records.KVR8Tabella.Modello, model);
    // Filling IV with Z makes any read past the 32-character model show up as extra Zs.
    std::memset(records.Tabella.IV, 'Z', sizeof records.Tabella.IV);
    std::memset(records.KVR8Tabella.IV, 'Z', sizeof records.KVR8Tabella.IV);
    records.Tabella.HwVer = 2;
    records.Tabella.pad0_2 = 1;

    QCOMPARE(RecordDecode::collarModel(UsbDfu::USBDFU_DEVICE_KVR7, records), QString::fromLatin1(model));
    QCOMPARE(RecordDecode::collarModel(UsbDfu::USBDFU_DEVICE_KVR8, records), QString::fromLatin1(model));
    // Ten-character line is shown whole and nothing after it.
    QCOMPARE(RecordDecode::hwVersion(UsbDfu::USBDFU_DEVICE_KVR7, records), QStringLiteral("2.1-H23KB KVR7-LTE12"));

    // Line starting with ZR143 but filling the field is still not ZR143, so the tracker model is
    // ND.
    setField(records.FwInfo.LineaProdotto, "ZR143ZR143");
    QCOMPARE(RecordDecode::trackerModel(records), QStringLiteral("ND"));
}

void tst_UsbDfuRecords::kindSelectsTheCopy()
{
    // Each collar kind's values differ between the KVR7 and KVR8 copies, so each answer shows
    // which copy was read.
    RecordDecode::DeviceRecords records{};
    records.Tabella.TabVer = 7;
    records.Tabella.Col_Matricola = 4242;
    records.Tabella.Col_SN = 99;
    setField(records.Tabella.Modello, "KVR7200");
    records.KVR8Tabella.TabVer = 8;
    records.KVR8Tabella.Col_Matricola = 77;
    records.KVR8Tabella.Col_SN = 0x12345678; // shown: low 16 bits
    setField(records.KVR8Tabella.Modello, "KVR8000H");

    // A KVR7000 read after a KVR8000: its flags come from its own backup copy.
    std::memset(&records.BackUpMem, 0, sizeof records.BackUpMem);
    // Set only in the KVR8 backup; the zeroed KVR7 backup must yield 0 and no association.
    records.KVR8BackupMem.MatricolaLocalizzatore = 310;
    records.KVR8BackupMem.GSMConfig.Registrato = 1;

    QCOMPARE(RecordDecode::tabVersion(UsbDfu::USBDFU_DEVICE_KVR7, records), QStringLiteral("7"));
    QCOMPARE(RecordDecode::tabVersion(UsbDfu::USBDFU_DEVICE_KVR8, records), QStringLiteral("8"));
    QCOMPARE(RecordDecode::serialNumber(UsbDfu::USBDFU_DEVICE_KVR7, records), QStringLiteral("4242"));
    // 0x12345678 keeps its low 16 bits, 0x5678, which is 22136.
    QCOMPARE(RecordDecode::serialNumber(UsbDfu::USBDFU_DEVICE_KVR8, records), QStringLiteral("22136"));
    QCOMPARE(RecordDecode::collarModel(UsbDfu::USBDFU_DEVICE_KVR8, records), QStringLiteral("KVR8000H"));
    QCOMPARE(RecordDecode::radioLocator(UsbDfu::USBDFU_DEVICE_KVR7, records), QStringLiteral("0"));
    QCOMPARE(RecordDecode::radioLocator(UsbDfu::USBDFU_DEVICE_KVR8, records), QStringLiteral("310"));
    QVERIFY(!RecordDecode::radioAssociated(UsbDfu::USBDFU_DEVICE_KVR7, records));
    QVERIFY(!RecordDecode::gsmAssociated(UsbDfu::USBDFU_DEVICE_KVR7, records));
    QVERIFY(RecordDecode::radioAssociated(UsbDfu::USBDFU_DEVICE_KVR8, records));
    QVERIFY(RecordDecode::gsmAssociated(UsbDfu::USBDFU_DEVICE_KVR8, records));

    // The tracker and the handheld have none of the collar answers.
    for (Kind kind : {UsbDfu::USBDFU_DEVICE_NULL, UsbDfu::USBDFU_DEVICE_ZR143, UsbDfu::USBDFU_DEVICE_ZR4000}) {
        // For these kinds every collar getter returns an empty text and both association flags are
        // false, whatever the copies hold.
        QCOMPARE(RecordDecode::tabVersion(kind, records), QString());
        QCOMPARE(RecordDecode::serialNumber(kind, records), QString());
        QCOMPARE(RecordDecode::collarModel(kind, records), QString());
        QCOMPARE(RecordDecode::hwVersion(kind, records), QString());
        QCOMPARE(RecordDecode::gsmTopic(kind, records), QString());
        QCOMPARE(RecordDecode::radioLocator(kind, records), QString());
        QVERIFY(!RecordDecode::radioAssociated(kind, records));
        QVERIFY(!RecordDecode::gsmAssociated(kind, records));
    }
}

void tst_UsbDfuRecords::trackerGetters_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected"); // firmware, table, serial, model

    // Tracker answers read the firmware record and the ZR143 default settings: version 3.7, table
    // 12, serial 4000123.
    QTest::newRow("tracker") << "ZR143" << QStringList{"3.7 2024-02-02 H23KB", "12", "4000123", "ZR143"};
    QTest::newRow("collar line") << "KVR7" << QStringList{"ND", "ND", "ND", "ND"};
    // Prefix of ZR143 is not enough; all four answers fall back to ND.
    QTest::newRow("prefix only") << "ZR14" << QStringList{"ND", "ND", "ND", "ND"};
    QTest::newRow("erased line") << "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff" << QStringList{"ND", "ND", "ND", "ND"};
}

void tst_UsbDfuRecords::trackerGetters()
{
    QFETCH(QString, line);
    QFETCH(QStringList, expected);

    RecordDecode::DeviceRecords records{};
    setInfo(records.FwInfo, "3", "7", "2024-02-02", "", "H23KB");
    const QByteArray raw = line.toLatin1();
    // Copied without a terminator into a zeroed field, so shorter lines end at the next zero byte.
    std::memcpy(records.FwInfo.LineaProdotto, raw.constData(), size_t(raw.size()));
    records.DefaultSettingZR143.Ver = 12;
    records.DefaultSettingZR143.Loc_SN = 4000123;

    QCOMPARE(RecordDecode::trackerFwVersion(records), expected.at(0));
    QCOMPARE(RecordDecode::trackerTabVersion(records), expected.at(1));
    QCOMPARE(RecordDecode::trackerSerialNumber(records), expected.at(2));
    QCOMPARE(RecordDecode::trackerModel(records), expected.at(3));
}

void tst_UsbDfuRecords::eventCarriesItsFields()
{
    QString text = QStringLiteral("erasing sector 51 at 0x08019800\n");
    // Event keeps the address of the text: GetString returns &text itself, so the text must
    // outlive the event.
    usbdfuEvent event(42, usbdfuEvent::STR, &text);
    // USBDFU_EVENT is type 1001, one above QEvent::User.
    QCOMPARE(int(event.type()), 1001);
    QCOMPARE(event.type(), USBDFU_EVENT);
    QCOMPARE(event.GetPercent(), 42);
    // STR has the value 2, after LBAR 0 and PBAR 1.
    QCOMPARE(event.GetEventType(), 2);
    QCOMPARE(event.GetString(), &text);
    QCOMPARE(int(usbdfuEvent::LBAR), 0);
    QCOMPARE(int(usbdfuEvent::PBAR), 1);
}

// Percent is current*100/total, rounded down, capped at 100, and 0 when total is zero or negative.
void tst_UsbDfuRecords::loadBar_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("percent");

    QTest::newRow("past the end") << 150 << 100 << 100;
    QTest::newRow("total 0") << 5 << 0 << 0;
    QTest::newRow("total negative") << 5 << -3 << 0;
    // 100/3 is 33.33, rounded down to 33; 200/3 gives 66 the same way.
    QTest::newRow("third") << 1 << 3 << 33;
    QTest::newRow("two thirds") << 2 << 3 << 66;
    QTest::newRow("start") << 0 << 400 << 0;
    QTest::newRow("end") << 204800 << 204800 << 100;
    // 40959900/409600 is 99.9998, still rounded down to 99.
    QTest::newRow("large") << 409599 << 409600 << 99;
}

void tst_UsbDfuRecords::loadBar()
{
    QFETCH(int, current);
    QFETCH(int, total);
    QFETCH(int, percent);

    // Records each usbdfuEvent it receives and counts other events separately.
    Recorder owner;
    // Building the UsbDfu makes owner the receiver of the free callbacks that follow.
    UsbDfu dfu(&owner);
    QCoreApplication::postEvent(&owner, new QEvent(OtherEvent));

    // Free function, not a member: it reaches the owner only through the UsbDfu built last.
    lBar(current, total);

    // Delivered before the call returned, without processing other events.
    QCOMPARE(owner.seen.size(), 1);
    // Posted OtherEvent is still pending, so lBar delivered directly and processed nothing else.
    QCOMPARE(owner.otherEvents, 0);
    QCOMPARE(owner.seen[0].qtType, 1001);
    QCOMPARE(owner.seen[0].kind, int(usbdfuEvent::LBAR));
    QCOMPARE(owner.seen[0].percent, percent);
    QVERIFY(!owner.seen[0].hasText);
    // Drops the still pending OtherEvent so it is not delivered to owner later.
    QCoreApplication::removePostedEvents(&owner);
}

void tst_UsbDfuRecords::displayMessage_data()
{
    QTest::addColumn<int>("msgType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("delivered");

    // Type 0 text arrives with a newline added.
    QTest::newRow("erase info") << 0 << "erasing sector 51 at 0x08019800" << true
                                << "erasing sector 51 at 0x08019800\n";
    // These types are all sent with a newline, including the out-of-range -1 and 100.
    for (int type : {1, 2, 3, 9, 12, -1, 100})
        QTest::newRow(qPrintable(QStringLiteral("kind %1 sent").arg(type))) << type << "x" << true << "x\n";
    // These types produce no event at all.
    for (int type : {4, 5, 7, 8, 10, 11})
        QTest::newRow(qPrintable(QStringLiteral("kind %1 dropped").arg(type))) << type << "x" << false << "";
    // Type 6 cuts the text at its first @ and ends it with a carriage return; without an @ it gets
    // newline and carriage return.
    QTest::newRow("kind 6 cut at @") << 6 << "a@b" << true << "a\r";
    QTest::newRow("kind 6 first @") << 6 << "a@b@c" << true << "a\r";
    QTest::newRow("kind 6 without @") << 6 << "abc" << true << "abc\n\r";
    QTest::newRow("kind 6 leading @") << 6 << "@b" << true << "\r";
}

void tst_UsbDfuRecords::displayMessage()
{
    QFETCH(int, msgType);
    QFETCH(QString, text);
    QFETCH(bool, sent);
    QFETCH(QString, delivered);

    Recorder owner;
    UsbDfu dfu(&owner);
    QCoreApplication::postEvent(&owner, new QEvent(OtherEvent));

    // Wide string lives until after the call, so the pointer passed stays valid.
    const std::wstring wide = text.toStdWString();
    DisplayMessage(msgType, wide.c_str());

    // Dropped types must leave the recorder empty.
    QCOMPARE(owner.seen.size(), sent ? 1 : 0);
    if (sent) {
        QCOMPARE(owner.seen[0].qtType, 1001);
        QCOMPARE(owner.seen[0].kind, int(usbdfuEvent::STR));
        QCOMPARE(owner.seen[0].percent, 0);
        QVERIFY(owner.seen[0].hasText);
        QCOMPARE(owner.seen[0].text, delivered);
        // A sent text lets the application process its pending events once.
        QCOMPARE(owner.otherEvents, 1);
    }
    QCoreApplication::removePostedEvents(&owner);
}

void tst_UsbDfuRecords::noReceiverNoDelivery()
{
    Recorder owner;
    {
        UsbDfu dfu(&owner);
        // Built after dfu, so the callbacks deliver nowhere and owner receives nothing.
        UsbDfu orphan; // the last one built decides: no owner, nowhere to deliver
        lBar(1, 2);
        DisplayMessage(0, L"x");
    }
    QCOMPARE(owner.seen.size(), 0);

    // An owner that is gone is not delivered to.
    auto *gone = new Recorder;
    new UsbDfu(gone);
    // Once the owner is deleted, both callbacks must return without delivering; the test passes if
    // they do not crash.
    delete gone;
    lBar(1, 2);
    DisplayMessage(0, L"x");
}

QTEST_MAIN(tst_UsbDfuRecords)
#include "tst_usbdfurecords.moc"
