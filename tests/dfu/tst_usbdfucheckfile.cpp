// The image check against crafted image files: every refusal with its box, in
// the order the checks run, and the acceptances.
#include <QtTest>
#include <QTranslator>

#include "messageboxanswerer.h"
#include "firmwareversion.h"
#include "testabledfu.h"

using Kind = UsbDfu::usbDfuDevice_TypeDef;
// Lets QMessageBox::Icon travel through the data table's addColumn and QFETCH.
Q_DECLARE_METATYPE(QMessageBox::Icon)

namespace {

// Marks every text looked up in the UsbDfu context, so the table shows which
// texts go through translation and which are shown as written.
class MarkingTranslator : public QTranslator
{
public:
    // Reports content even though no file is ever loaded into it.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // Only UsbDfu texts come back bracketed; for any other context the empty result tells Qt
        // there is no translation, so that text is shown as written.
        if (qstrcmp(context, "UsbDfu") == 0)
            return QLatin1Char('[') + QString::fromUtf8(sourceText) + QLatin1Char(']');
        return QString();
    }
};

// Offset of the information record from the application start for each model; any other kind falls
// back to the KVR7000's 0x65800.
quint32 recordOffset(Kind kind)
{
    switch (kind) {
    case UsbDfu::USBDFU_DEVICE_KVR7:
        return 0x65800;
    case UsbDfu::USBDFU_DEVICE_ZR143:
        return 0x7E800;
    case UsbDfu::USBDFU_DEVICE_KVR8:
        return 0x61800;
    default:
        return 0x65800;
    }
}

// Image as it lies in flash from the application start: erased bytes with the
// information record at the model's offset. shortBy cuts the file's end.
QByteArray makeImage(quint32 offset, const QStringList &record, int shortBy)
{
    // The buffer ends exactly where the record ends, so the record is the last thing in the file
    // and every byte before it is erased (0xFF).
    QByteArray image(int(offset + sizeof(info_TypeDef)), char(0xFF));
    info_TypeDef info;
    setInfo(info, qPrintable(record.value(0)), qPrintable(record.value(1)), "2024-03-01", qPrintable(record.value(2)),
            qPrintable(record.value(3)));
    // Writes the raw bytes of the filled record over the erased bytes at the model's offset.
    image.replace(int(offset), int(sizeof info), QByteArray(reinterpret_cast<const char *>(&info), sizeof info));
    // Removes bytes from the end, which eats into the record itself: with shortBy 1 the record's
    // last byte is missing.
    image.chop(shortBy);
    return image;
}

} // namespace

class tst_UsbDfuCheckFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkFile_data();
    void checkFile();
    void missingFile();
    void otherKinds();
    void versionOrder_data();
    void versionOrder();

private:
    // Holds one image file per data row; it is removed when the test object goes.
    QTemporaryDir dir;
    // Kept for the whole test program, so every row sees the bracketing.
    MarkingTranslator translator;
};

void tst_UsbDfuCheckFile::initTestCase()
{
    QVERIFY(dir.isValid());
    // Installed before any row runs, so each box's text shows whether it went through translation.
    QVERIFY(QCoreApplication::installTranslator(&translator));
}

void tst_UsbDfuCheckFile::checkFile_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("device"); // firmware major, minor; boot loader major, minor, micro
    QTest::addColumn<QStringList>("image");  // major, minor, product line, micro
    QTest::addColumn<int>("shortBy");
    QTest::addColumn<int>("result");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const Kind kvr7 = UsbDfu::USBDFU_DEVICE_KVR7;
    const Kind zr143 = UsbDfu::USBDFU_DEVICE_ZR143;
    const Kind kvr8 = UsbDfu::USBDFU_DEVICE_KVR8;
    const auto none = QMessageBox::NoIcon;
    const auto crit = QMessageBox::Critical;
    const auto info = QMessageBox::Information;
    const auto warn = QMessageBox::Warning;
    // Bracketed texts went through translation; the unbracketed one was shown as written.
    const QString invalid = QStringLiteral("[File non valido]");
    const QString invalidAsWritten = QStringLiteral("File non valido");
    const QString noUpdateTitle = QStringLiteral("[Aggiornamento]");
    const QString noUpdate = QStringLiteral("[Nessun aggiornamento disponibile]");

    const QStringList dev49 = {"4", "9", "1", "0", "H23KB"};
    const QStringList dev412 = {"4", "12", "1", "0", "H23KB"};

    // KVR7000
    QTest::newRow("kvr7 newer accepted") << kvr7 << dev49 << QStringList{"4", "10", "KVR7", "H23KB"} << 0 << 0 << none
                                         << ""
                                         << "";
    // The same image with a longer product line, still accepted.
    QTest::newRow("kvr7 record exactly at the end")
        << kvr7 << dev49 << QStringList{"4", "10", "KVR70", "H23KB"} << 0 << 0 << none << ""
        << "";
    // Cutting one byte off the record is enough to refuse the file.
    QTest::newRow("kvr7 first segment one byte short")
        << kvr7 << dev49 << QStringList{"4", "10", "KVR7", "H23KB"} << 1 << -1 << crit << "File" << invalid;
    // Cut by 0x60000 bytes, the file ends well before the record's 0x65800 offset.
    QTest::newRow("kvr7 first segment far too short")
        << kvr7 << dev49 << QStringList{"4", "10", "KVR7", "H23KB"} << 0x60000 << -1 << crit << "File" << invalid;
    QTest::newRow("kvr7 H21KA image on H23KB")
        << kvr7 << dev49 << QStringList{"4", "10", "KVR7", "H21KA"} << 0 << -1 << crit << "File" << invalid;
    QTest::newRow("kvr7 micro compared exactly")
        << kvr7 << dev49 << QStringList{"4", "10", "KVR7", "H23KBZ9Q"} << 0 << -1 << crit << "File" << invalid;
    // Against 4.12, image 4.9 alone would get the no-update box; the micro-code mismatch wins, so
    // that test runs first.
    QTest::newRow("kvr7 micro checked before version")
        << kvr7 << dev412 << QStringList{"4", "9", "KVR7", "H21KA"} << 0 << -1 << crit << "File" << invalid;
    QTest::newRow("kvr7 412 vs 49") << kvr7 << dev412 << QStringList{"4", "9", "KVR7", "H23KB"} << 0 << -1 << info
                                    << noUpdateTitle << noUpdate;
    // Versions compare as numbers, major first: 5.0 beats 4.12 even though "4.12" sorts after
    // "5.0" in no way that matters here.
    QTest::newRow("kvr7 412 vs 50: 5.0 is newer")
        << kvr7 << dev412 << QStringList{"5", "0", "KVR7", "H23KB"} << 0 << 0 << none << ""
        << "";
    QTest::newRow("kvr7 50 vs 412: 4.12 is older")
        << kvr7 << QStringList{"5", "0", "1", "0", "H23KB"} << QStringList{"4", "12", "KVR7", "H23KB"} << 0 << -1
        << info << noUpdateTitle << noUpdate;
    QTest::newRow("kvr7 equal") << kvr7 << dev412 << QStringList{"4", "12", "KVR7", "H23KB"} << 0 << -1 << info
                                << noUpdateTitle << noUpdate;
    // Blank versions count as 0.0, which is never newer than the device's 4.9.
    QTest::newRow("kvr7 blank image versions")
        << kvr7 << dev49 << QStringList{"", "", "KVR7", "H23KB"} << 0 << -1 << info << noUpdateTitle << noUpdate;
    QTest::newRow("kvr7 non-numeric image versions")
        << kvr7 << dev49 << QStringList{"4a", "10", "KVR7", "H23KB"} << 0 << -1 << info << noUpdateTitle << noUpdate;
    // A blank device version counts as 0.0, so image 0.1 is newer.
    QTest::newRow("kvr7 blank device versions") << kvr7 << QStringList{"", "", "1", "0", "H23KB"}
                                                << QStringList{"0", "1", "KVR7", "H23KB"} << 0 << 0 << none << ""
                                                << "";
    // A KVR7-LTE image on a boot loader older than 1.0 is refused with the support warning.
    QTest::newRow("kvr7 LTE on boot loader 9")
        << kvr7 << QStringList{"4", "9", "0", "9", "H23KB"} << QStringList{"4", "10", "KVR7-LTE", "H23KB"} << 0 << -1
        << warn << "[Attenzione!]"
        << "[Contatta il supporto tecnico]";
    QTest::newRow("kvr7 LTE on boot loader 10") << kvr7 << QStringList{"4", "9", "1", "0", "H23KB"}
                                                << QStringList{"4", "10", "KVR7-LTE", "H23KB"} << 0 << 0 << none << ""
                                                << "";
    // Image 4.10 against device 4.12 fails the version test before the boot-loader rule is looked
    // at.
    QTest::newRow("kvr7 LTE not newer: version first")
        << kvr7 << QStringList{"4", "12", "0", "9", "H23KB"} << QStringList{"4", "10", "KVR7-LTE", "H23KB"} << 0 << -1
        << info << noUpdateTitle << noUpdate;
    // Boot loader 0.10 is older than 1.0 because the major decides first.
    QTest::newRow("kvr7 LTE on boot loader 0.10, older than 1.0")
        << kvr7 << QStringList{"4", "9", "0", "10", "H23KB"} << QStringList{"4", "10", "KVR7-LTE", "H23KB"} << 0 << -1
        << warn << "[Attenzione!]"
        << "[Contatta il supporto tecnico]";
    QTest::newRow("kvr7 LTE on boot loader 2.1") << kvr7 << QStringList{"4", "9", "2", "1", "H23KB"}
                                                 << QStringList{"4", "10", "KVR7-LTE", "H23KB"} << 0 << 0 << none << ""
                                                 << "";
    // shortBy below -1 is the whole file size: 0x66001 bytes, one past the 0x66000 that the next
    // row shows is accepted.
    QTest::newRow("kvr7 image one byte past the application area")
        << kvr7 << dev49 << QStringList{"4", "10", "KVR7", "H23KB"} << -0x66001 << -1 << crit << "File" << invalid;
    QTest::newRow("kvr7 image filling the application area")
        << kvr7 << dev49 << QStringList{"4", "10", "KVR7", "H23KB"} << -0x66000 << 0 << none << ""
        << "";
    // Same limit test for the KVR8000's area of 0x62000 bytes.
    QTest::newRow("kvr8 image one byte past the application area")
        << kvr8 << QStringList{"1", "5", "0", "9", "W902RQX"} << QStringList{"1", "6", "KVR8000", "W902RQX"} << -0x62001
        << -1 << crit << "File" << invalid;
    // Same limit test for the ZR143's area of 0x7F000 bytes.
    QTest::newRow("zr143 image one byte past the application area")
        << zr143 << QStringList{"2", "3", "", "", ""} << QStringList{"2", "4", "ZR143", "H23KB"} << -0x7F001 << -1
        << crit << "File" << invalid;
    // The boot-loader rule touches only the KVR7-LTE line; KVR70 on boot loader 0.9 is accepted.
    QTest::newRow("kvr7 other line on boot loader 9")
        << kvr7 << QStringList{"4", "9", "0", "9", "H23KB"} << QStringList{"4", "10", "KVR70", "H23KB"} << 0 << 0
        << none << ""
        << "";

    // ZR143: product line instead of micro code; refusals shown as written.
    const QStringList trk = {"2", "3", "", "", ""};
    // The tracker's boot-loader fields are blank; only its firmware version and the image's line
    // matter.
    QTest::newRow("zr143 newer accepted")
        << zr143 << trk << QStringList{"2", "4", "ZR143", "H23KB"} << 0 << 0 << none << ""
        << "";
    // A micro code that another model would refuse is accepted here.
    QTest::newRow("zr143 micro not compared")
        << zr143 << trk << QStringList{"2", "4", "ZR143", "W902RQX"} << 0 << 0 << none << ""
        << "";
    QTest::newRow("zr143 short") << zr143 << trk << QStringList{"2", "4", "ZR143", "H23KB"} << 1 << -1 << crit << "File"
                                 << invalidAsWritten;
    // A ZR143 device takes only images of the ZR143 line.
    QTest::newRow("zr143 KVR7 image") << zr143 << trk << QStringList{"2", "4", "KVR7", "H23KB"} << 0 << -1 << crit
                                      << "File" << invalidAsWritten;
    QTest::newRow("zr143 not newer") << zr143 << trk << QStringList{"2", "3", "ZR143", "H23KB"} << 0 << -1 << info
                                     << noUpdateTitle << noUpdate;

    // KVR8000: micro code and version, no boot-loader rule.
    const QStringList col8 = {"1", "5", "0", "9", "W902RQX"};
    QTest::newRow("kvr8 newer accepted") << kvr8 << col8 << QStringList{"1", "6", "KVR8000", "W902RQX"} << 0 << 0
                                         << none << ""
                                         << "";
    // The KVR7-LTE line on boot loader 0.9 is accepted for a KVR8000.
    QTest::newRow("kvr8 no boot loader rule")
        << kvr8 << col8 << QStringList{"1", "6", "KVR7-LTE", "W902RQX"} << 0 << 0 << none << ""
        << "";
    QTest::newRow("kvr8 short") << kvr8 << col8 << QStringList{"1", "6", "KVR8000", "W902RQX"} << 1 << -1 << crit
                                << "File" << invalidAsWritten;
    QTest::newRow("kvr8 micro mismatch") << kvr8 << col8 << QStringList{"1", "6", "KVR8000", "H23KB"} << 0 << -1 << crit
                                         << "File" << invalid;
    QTest::newRow("kvr8 not newer") << kvr8 << col8 << QStringList{"1", "5", "KVR8000", "W902RQX"} << 0 << -1 << info
                                    << noUpdateTitle << noUpdate;
    // Each model reads the record at its own offset: a KVR7000 layout offered
    // as a KVR8000 image shows erased bytes where the KVR8000 record belongs.
    QTest::newRow("kvr8 offset of the kvr8")
        << kvr8 << col8 << QStringList{"1", "6", "KVR8000", "W902RQX"} << -1 << -1 << crit << "File" << invalid;
}

void tst_UsbDfuCheckFile::checkFile()
{
    QFETCH(Kind, kind);
    QFETCH(QStringList, device);
    QFETCH(QStringList, image);
    QFETCH(int, shortBy);
    QFETCH(int, result);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);

    TestableDfu dfu;
    // The firmware copy always says line KVR7 and micro H23KB; only the boot-loader copy gets the
    // row's micro code. The KVR8000 rows accept W902RQX and refuse H23KB, so the check takes the
    // micro code from the boot-loader copy.
    setInfo(dfu.records().FwInfo, qPrintable(device[0]), qPrintable(device[1]), "2023-01-01", "KVR7", "H23KB");
    setInfo(dfu.records().BLInfo, qPrintable(device[2]), qPrintable(device[3]), "2022-01-01", "KVR7",
            qPrintable(device[4]));

    // shortBy -1 builds the image with the KVR7000's record offset; below -1 it is the
    // whole image size, padded with erased bytes after the record.
    QByteArray bytes = shortBy >= 0
                           ? makeImage(recordOffset(kind), image, shortBy)
                           : makeImage(recordOffset(shortBy == -1 ? UsbDfu::USBDFU_DEVICE_KVR7 : kind), image, 0);
    // Pads to exactly -shortBy bytes: for -0x66000 the 0x65800-plus-record buffer is filled with
    // erased bytes up to 0x66000.
    if (shortBy < -1)
        bytes.append(QByteArray(-shortBy - bytes.size(), char(0xFF)));
    // One file per row, named after its data tag with spaces turned into underscores.
    const QString path = dir.filePath(QStringLiteral("%1.bin").arg(QTest::currentDataTag()).replace(' ', '_'));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    // Snapshot of the device's firmware copy, compared after the call to show that checking a file
    // leaves it alone.
    const QByteArray fwBefore(reinterpret_cast<const char *>(&dfu.records().FwInfo), sizeof dfu.records().FwInfo);
    // Created before the call because CheckFile shows its box modally inside the call.
    MessageBoxAnswerer boxes;
    QCOMPARE(dfu.CheckFile(path, kind), result);

    // NoIcon in the table means the row expects no box at all.
    if (icon == QMessageBox::NoIcon) {
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join(' ')));
    } else {
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, title);
        QCOMPARE(boxes.seen[0].text, text);
        QCOMPARE(boxes.seen[0].icon, icon);
        QCOMPARE(boxes.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Each refusal box has no parent widget.
        QVERIFY(!boxes.seen[0].parent);
    }
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&dfu.records().FwInfo), sizeof dfu.records().FwInfo), fwBefore);
    // Checking a file never connects to the device.
    QVERIFY(!dfu.IsConnected());
}

// An unreadable file is refused before the kind is looked at.
void tst_UsbDfuCheckFile::missingFile()
{
    // NULL is included to show the read fails before the kind is even considered.
    for (Kind kind : {UsbDfu::USBDFU_DEVICE_KVR7, UsbDfu::USBDFU_DEVICE_ZR143, UsbDfu::USBDFU_DEVICE_NULL}) {
        TestableDfu dfu;
        MessageBoxAnswerer boxes;
        // absent.bin is never written to the folder.
        QCOMPARE(dfu.CheckFile(dir.filePath(QStringLiteral("absent.bin")), kind), -1);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("File"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("[File non valido]"));
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    }
}

// A good image offered for no device or for the handheld: refused silently.
void tst_UsbDfuCheckFile::otherKinds()
{
    const QString path = dir.filePath(QStringLiteral("good.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A valid image at the ZR143 offset with version 9.9, so only the kind can cause a refusal.
    file.write(makeImage(0x7E800, {"9", "9", "ZR143", "H23KB"}, 0));
    file.close();

    // Kind(7) is a value cast from 7, not one of the named kinds.
    for (Kind kind : {UsbDfu::USBDFU_DEVICE_NULL, UsbDfu::USBDFU_DEVICE_ZR4000, Kind(7)}) {
        TestableDfu dfu;
        MessageBoxAnswerer boxes;
        QCOMPARE(dfu.CheckFile(path, kind), -1);
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join(' ')));
    }
}

void tst_UsbDfuCheckFile::versionOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // sign of compareVersions(a, b)
    QTest::newRow("5.0 newer than 4.12") << "5.0"
                                         << "4.12" << 1;
    QTest::newRow("4.12 newer than 4.9") << "4.12"
                                         << "4.9" << 1;
    QTest::newRow("4.9 older than 4.10") << "4.9"
                                         << "4.10" << -1;
    QTest::newRow("equal") << "4.12"
                           << "4.12" << 0;
    // Parts are read as numbers, so "09" and "9" are equal.
    QTest::newRow("leading zero") << "4.09"
                                  << "4.9" << 0;
    // "." splits into two empty parts, read as 0 and 0.
    QTest::newRow("blank is 0.0") << "."
                                  << "0.0" << 0;
    QTest::newRow("blank older than 0.1") << "."
                                          << "0.1" << -1;
    // A part that is not a number reads as 0, so "4a.10" equals "0.10".
    QTest::newRow("not a number is 0") << "4a.10"
                                       << "0.10" << 0;
    QTest::newRow("major decides before minor") << "1.99"
                                                << "2.0" << -1;
    QTest::newRow("0.10 older than 1.0") << "0.10"
                                         << "1.0" << -1;
}

void tst_UsbDfuCheckFile::versionOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // Splits at the first dot: section 0 is the major, sections 1 onwards the minor.
    const auto version = [](const QString &text) {
        return FirmwareVersion::fromTexts(text.section(QLatin1Char('.'), 0, 0), text.section(QLatin1Char('.'), 1));
    };
    const int got = compareVersions(version(a), version(b));
    // Only the sign of compareVersions is checked, so any magnitude passes.
    QCOMPARE((got > 0) - (got < 0), order);
    const int back = compareVersions(version(b), version(a));
    // Swapping the arguments must flip the sign, and leave equal pairs at 0.
    QCOMPARE((back > 0) - (back < 0), -order);
}

QTEST_MAIN(tst_UsbDfuCheckFile)
#include "tst_usbdfucheckfile.moc"
