// fileOpen / freeFileData: images made by standard tools (objcopy, srec_cat) and broken ones.
#include "fsfixture.h"
#include "imagefile.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// One loaded segment, with its bytes copied into a QByteArray so they outlive the loader's own
// structure, which `open` releases before returning.
struct Segment {
    uint32_t address;
    QByteArray data;
};

// Runs fileOpen and turns its result into Segments. When fileOpen returns null, it returns an
// empty list, sets *ok to false and leaves *type untouched, so callers that preset -1 can tell
// that nothing was read. Both out-pointers are optional.
QList<Segment> open(const QString &path, int *type = nullptr, bool *ok = nullptr)
{
    QList<Segment> result;
    fileData_C *f = fileOpen(fs::wide(path).c_str());
    if (ok)
        *ok = f != nullptr;
    if (!f)
        return result;
    if (type)
        *type = f->Type;
    // segmentsNbr bounds the walk. Each address is narrowed to 32 bits, and each data pointer is
    // deep-copied by the QByteArray constructor before the structure is freed.
    for (int i = 0; i < f->segmentsNbr; ++i)
        result << Segment{uint32_t(f->segments[i].address),
                          QByteArray(reinterpret_cast<const char *>(f->segments[i].data), f->segments[i].size)};
    // Freed only after every segment is copied; the returned list holds no pointer into f.
    freeFileData(f);
    return result;
}

} // namespace

// QtTest runs initTestCase first, then the slots in the order declared, so the memory test below
// sees the process's peak before the other tests raise it.
class TstFlashSuiteFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void blankLinesCostNoMoreThanTheFile();
    void oversizedFilesRefusedUnread_data();
    void oversizedFilesRefusedUnread();
    void standardTools_data();
    void standardTools();
    void piecesWithGaps();
    void binaryIsOneSegment();
    void segmentAddressRecords();
    void malformed_data();
    void malformed();
    void unreadable();
    void arrangedSegments_data();
    void arrangedSegments();
    void overlapNamesTheLaterLine();

private:
    // Removed with its contents when the test object is destroyed; every file the tests write
    // lives here.
    QTemporaryDir mDir;
    // The reference bytes that the tool-converted and binary loads are compared against, byte for
    // byte.
    QByteArray mImage;
    // Raw binary of mImage: the input to objcopy and srec_cat, and loaded directly as a .bin.
    QString mBin;
    QString path(const QString &name) const { return mDir.path() + "/" + name; }
};

// Must succeed before any slot runs, because standardTools, piecesWithGaps, binaryIsOneSegment and
// malformed all read mImage or mBin.
void TstFlashSuiteFiles::initTestCase()
{
    QVERIFY(mDir.isValid());
    // An odd size, so that the last record is short.
    mImage = fs::pseudoRandom(70001, 11);
    mBin = path("image.bin");
    QVERIFY(fs::writeFile(mBin, mImage));
}

// A text image padded with millions of empty lines still loads, and costs memory in the order
// of the file, not of its line count. Runs early, while the process's peak is still low (the
// peak only grows, so a later run could only pass more easily).
void TstFlashSuiteFiles::blankLinesCostNoMoreThanTheFile()
{
#ifdef Q_OS_WIN
    QSKIP("the process's peak memory is read through getrusage");
#else
    // 8 MiB in all. For hex, the 20-byte record and 12-byte end record leave 8388576 newline
    // bytes; for srec, 19 and 11 bytes leave 8388578.
    const qint64 fileSize = 8 * 1024 * 1024;
    for (const QString format : {"hex", "srec"}) {
        const QByteArray record =
            format == "hex" ? QByteArray(":0400000001020304F2\n") : QByteArray("S107000001020304EE\n");
        const QByteArray end = format == "hex" ? QByteArray(":00000001FF\n") : QByteArray("S9030000FC\n");
        // Padding is computed so the file is exactly fileSize bytes, whatever the lengths of the
        // two records.
        QByteArray text = record + QByteArray(int(fileSize) - record.size() - end.size(), '\n') + end;
        const QString file = path("blank-lines." + format);
        QVERIFY(fs::writeFile(file, text));
        // Drops the 8 MiB text buffer before the load is measured.
        text.clear();
        text.squeeze();

        // ru_maxrss is the process's peak resident size, which the test reads in KiB; the
        // difference around the load is how far that peak rose.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        ImageFile image;
        std::string error;
        QVERIFY2(imagefile::load(file.toStdString(), &image, &error), error.c_str());
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // The blank lines add nothing: one segment holding the record's four bytes 01 02 03 04.
        QCOMPARE(image.segments.size(), size_t(1));
        QCOMPARE(image.segments[0].data.size(), size_t(4));
        const qint64 grownKiB = after.ru_maxrss - before.ru_maxrss;
        // The limit is 4 × 8 MiB = 32 MiB of growth. Over about 8.4 million blank lines, that
        // leaves roughly four bytes per line, so a loader that keeps anything sizeable per line
        // fails here.
        QVERIFY2(
            grownKiB * 1024 < 4 * fileSize,
            qPrintable(
                QString("%1: peak grew by %2 KiB for a %3 KiB file").arg(format).arg(grownKiB).arg(fileSize / 1024)));
    }
#endif
}

// Files larger than any device's flash could need are refused with a reason, before they are
// read (the files here are sparse).
void TstFlashSuiteFiles::oversizedFilesRefusedUnread_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    // Each limit is tested exactly at its value, where the file must pass the size check, and one
    // byte past it, where it must not.
    QTest::newRow("hex at the limit") << "a.hex" << qint64(imagefile::MAX_TEXT_FILE_SIZE) << true;
    QTest::newRow("hex over the limit") << "b.hex" << qint64(imagefile::MAX_TEXT_FILE_SIZE + 1) << false;
    QTest::newRow("srec over the limit") << "c.s19" << qint64(imagefile::MAX_TEXT_FILE_SIZE + 1) << false;
    QTest::newRow("bin at the limit") << "d.bin" << qint64(imagefile::MAX_IMAGE_SIZE) << true;
    QTest::newRow("bin over the limit") << "e.bin" << qint64(imagefile::MAX_IMAGE_SIZE + 1) << false;
    // A name with no known extension is held to the text limit, not the binary one.
    QTest::newRow("unnamed text over the limit") << "f.img" << qint64(imagefile::MAX_TEXT_FILE_SIZE + 1) << false;
}

void TstFlashSuiteFiles::oversizedFilesRefusedUnread()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    // Each file is written and then loaded, one row at a time, and removed right after, so no
    // large file remains.
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Text files start like one of their records; the rest stays a hole.
    if (!name.endsWith(".bin"))
        f.write(name.endsWith(".hex") ? ":" : "S0");
    // Resize extends the file with zeros up to size without writing them.
    QVERIFY(f.resize(size));
    f.close();

    ImageFile image;
    std::string error;
    const bool loaded = imagefile::load(f.fileName().toStdString(), &image, &error);
    // Removed before any check, so a failing QVERIFY still leaves no multi-gigabyte-sized file
    // behind.
    QFile::remove(f.fileName());
    if (accepted) {
        // Accepted as to its size; the zeros of the hole are no valid record.
        QVERIFY(name.endsWith(".bin") ? loaded : !loaded);
        // At the limit, any refusal must come from content, never from size.
        QVERIFY2(error.find("too large") == std::string::npos, error.c_str());
    } else {
        QVERIFY(!loaded);
        QVERIFY2(error.find("file too large") != std::string::npos, error.c_str());
        // The refusal must state the exact byte count, as decimal digits.
        QVERIFY2(error.find(std::to_string(size)) != std::string::npos, error.c_str());
    }
}

void TstFlashSuiteFiles::standardTools_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("type");
    // The same file as mBin, rebuilt from the directory so the data rows do not depend on
    // initTestCase's member.
    const QString bin = mDir.path() + "/image.bin";
    const QString dir = mDir.path();
    // Every row places the image at 0x08019000 and names the type the loader must report.
    QTest::newRow("objcopy ihex") << "objcopy"
                                  << QStringList{"-I",         "binary", "-O",          "ihex", "--change-addresses",
                                                 "0x08019000", bin,      dir + "/o.hex"}
                                  << dir + "/o.hex" << int(FILE_TYPE_HEX);
    QTest::newRow("objcopy srec") << "objcopy"
                                  << QStringList{"-I",         "binary", "-O",           "srec", "--change-addresses",
                                                 "0x08019000", bin,      dir + "/o.srec"}
                                  << dir + "/o.srec" << int(FILE_TYPE_SREC);
    QTest::newRow("srec_cat intel") << "srec_cat" << QStringList{bin,  "-binary",      "-offset", "0x08019000",
                                                                 "-o", dir + "/s.hex", "-intel"}
                                    << dir + "/s.hex" << int(FILE_TYPE_HEX);
    QTest::newRow("srec_cat motorola s19 name")
        << "srec_cat" << QStringList{bin, "-binary", "-offset", "0x08019000", "-o", dir + "/s.s19", "-motorola"}
        << dir + "/s.s19" << int(FILE_TYPE_SREC);
    // ".img" gives no format by name, so FILE_TYPE_SREC must come from the content; CRLF line
    // endings must also be accepted.
    QTest::newRow("srec_cat crlf, other name")
        << "srec_cat" << QStringList{bin,  "-binary",      "-offset",   "0x08019000",
                                     "-o", dir + "/s.img", "-motorola", "-line-termination=crlf"}
        << dir + "/s.img" << int(FILE_TYPE_SREC);
}

void TstFlashSuiteFiles::standardTools()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    QFETCH(int, type);
    QByteArray log;
    // The tool's output log becomes the failure message if it cannot run.
    QVERIFY2(fs::run(program, args, &log), log.constData());
    int t = -1;
    bool ok = false;
    const QList<Segment> segs = open(output, &t, &ok);
    QVERIFY(ok);
    QCOMPARE(t, type);
    // 70001 contiguous bytes spread over many records must come back joined into one segment.
    QCOMPARE(segs.size(), 1);
    QCOMPARE(segs[0].address, 0x08019000u);
    QCOMPARE(segs[0].data, mImage);
}

void TstFlashSuiteFiles::piecesWithGaps()
{
    // Two pieces out of order with a gap: two segments, ascending.
    QVERIFY(fs::writeFile(path("a.bin"), mImage.left(1000)));
    QVERIFY(fs::writeFile(path("b.bin"), mImage.mid(1000, 3000)));
    // b is listed before a, so the file holds the higher address first. a covers 0x08020000 to
    // 0x080203E7 and b starts at 0x08030000, leaving a gap. -address-length=4 makes srec_cat write
    // S3 records.
    QVERIFY(fs::run("srec_cat", {path("b.bin"), "-binary", "-offset", "0x08030000", path("a.bin"), "-binary", "-offset",
                                 "0x08020000", "-o", path("gap.srec"), "-motorola", "-address-length=4"}));
    bool ok = false;
    QList<Segment> segs = open(path("gap.srec"), nullptr, &ok);
    QVERIFY(ok);
    QCOMPARE(segs.size(), 2);
    QCOMPARE(segs[0].address, 0x08020000u);
    QCOMPARE(segs[0].data, mImage.left(1000));
    QCOMPARE(segs[1].address, 0x08030000u);
    QCOMPARE(segs[1].data, mImage.mid(1000, 3000));
    // The same content with overlapping pieces is refused.
    QVERIFY(fs::run("srec_cat", {path("b.bin"), "-binary", "-offset", "0x08020100", "-o", path("b.hex"), "-intel"}));
    QVERIFY(fs::run("srec_cat", {path("a.bin"), "-binary", "-offset", "0x08020000", "-o", path("a.hex"), "-intel"}));
    QByteArray a = fs::readFile(path("a.hex"));
    // a.hex loses its end record, so the joined file has a single end record at its end and is
    // refused for the overlap, not for data after the end.
    a = a.left(a.indexOf(":00000001FF"));
    QVERIFY(fs::writeFile(path("overlap.hex"), a + fs::readFile(path("b.hex"))));
    open(path("overlap.hex"), nullptr, &ok);
    QVERIFY(!ok);
}

void TstFlashSuiteFiles::binaryIsOneSegment()
{
    int t = -1;
    bool ok = false;
    const QList<Segment> segs = open(mBin, &t, &ok);
    QVERIFY(ok);
    QCOMPARE(t, int(FILE_TYPE_BIN));
    QCOMPARE(segs.size(), 1);
    // A binary has no addresses of its own, so it loads at 0.
    QCOMPARE(segs[0].address, 0u);
    QCOMPARE(segs[0].data, mImage);
    // A .bin that happens to start with ':' stays binary.
    QVERIFY(fs::writeFile(path("colon.bin"), ":not hex at all"));
    // value(0) returns an empty Segment when the list is empty, so a failed load fails this
    // comparison instead of reading out of range.
    QCOMPARE(open(path("colon.bin"), &t, &ok).value(0).data, QByteArray(":not hex at all"));
    QCOMPARE(t, int(FILE_TYPE_BIN));
}

void TstFlashSuiteFiles::segmentAddressRecords()
{
    // Type 02 (segment base 0x1000 -> 0x10000) and type 03 start records.
    QVERIFY(fs::writeFile(path("seg.hex"), ":020000021000EC\n"
                                           ":0400100001020304E2\n"
                                           ":0400000300001000E9\n"
                                           ":00000001FF\n"));
    bool ok = false;
    const QList<Segment> segs = open(path("seg.hex"), nullptr, &ok);
    QVERIFY(ok);
    QCOMPARE(segs.size(), 1);
    QCOMPARE(segs[0].address, 0x10010u);
    QCOMPARE(segs[0].data, QByteArray("\x01\x02\x03\x04", 4));
}

void TstFlashSuiteFiles::malformed_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("change");
    // Each row breaks a good file from objcopy in one way.
    QTest::newRow("hex checksum") << "hex"
                                  << "checksum";
    QTest::newRow("hex bad digit") << "hex"
                                   << "digit";
    QTest::newRow("hex no end record") << "hex"
                                       << "no-end";
    QTest::newRow("hex line cut short") << "hex"
                                        << "cut";
    QTest::newRow("hex count too big") << "hex"
                                       << "count";
    QTest::newRow("hex data after end") << "hex"
                                        << "after-end";
    QTest::newRow("hex unknown type") << "hex"
                                      << "type";
    QTest::newRow("hex no data") << "hex"
                                 << "only-end";
    QTest::newRow("srec checksum") << "srec"
                                   << "checksum";
    QTest::newRow("srec bad digit") << "srec"
                                    << "digit";
    QTest::newRow("srec no termination") << "srec"
                                         << "no-end";
    QTest::newRow("srec line cut short") << "srec"
                                         << "cut";
    QTest::newRow("srec count too big") << "srec"
                                        << "count";
    QTest::newRow("srec record count wrong") << "srec"
                                             << "s5";
    QTest::newRow("srec cut after a whole line, no count") << "srec"
                                                           << "cut-line";
    QTest::newRow("srec garbage line") << "srec"
                                       << "garbage";
    QTest::newRow("empty file") << "bin"
                                << "empty";
}

// Builds a valid file with objcopy at 0x08000000 (not for "bin"), breaks it as the row says,
// writes it back, and expects fileOpen to refuse it.
void TstFlashSuiteFiles::malformed()
{
    QFETCH(QString, format);
    QFETCH(QString, change);
    const QString good = path("good." + format);
    if (format != "bin")
        QVERIFY(fs::run("objcopy", {"-I", "binary", "-O", format == "hex" ? "ihex" : "srec", "--change-addresses",
                                    "0x08000000", mBin, good}));
    QList<QByteArray> lines = fs::readFile(good).split('\n');
    // Drops trailing blank lines from the final newline, so last() is the real end record.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    // The middle line is a data record in any objcopy file this long.
    const int mid = lines.size() / 2;
    if (change == "checksum") {
        QByteArray &l = lines[mid];
        // Sets the checksum's last digit to '1' if it is '0', else to '0', so it always differs
        // from the original.
        l[l.size() - 1] = l[l.size() - 1] == '0' ? '1' : '0';
    } else if (change == "digit") {
        // Index 12 is inside the data field for both formats: hex data starts at index 9 and S3
        // data at index 12.
        lines[mid][12] = 'G';
    } else if (change == "no-end") {
        lines.removeLast();
        // For srec, count and termination records are stripped back to the last S3 data line, so
        // the file ends without any closing record.
        if (format == "srec")
            while (!lines.isEmpty() && !lines.last().startsWith("S3"))
                lines.removeLast();
    } else if (change == "cut") {
        lines = lines.mid(0, mid + 1);
        // Keeps lines up to the middle one and halves that line, so the file ends mid-record.
        lines[mid] = lines[mid].left(lines[mid].size() / 2);
    } else if (change == "count") {
        QByteArray &l = lines[mid];
        const int at = format == "hex" ? 1 : 2;
        // The count's high digit sits at index 1 in hex and index 2 in srec. An 'F' makes the
        // count at least 0xF0 = 240 bytes, more than the line holds.
        l[at] = 'F';
    } else if (change == "after-end") {
        // A copy of a data record placed after the end record.
        lines << lines[mid];
    } else if (change == "type") {
        // A well-formed record of type 06.
        lines.insert(1, ":0000000AF6");
    } else if (change == "only-end") {
        lines = {":00000001FF"};
    } else if (change == "s5") {
        // A second count record claiming one record, placed before the termination line, disagrees
        // with the many data records.
        lines.insert(lines.size() - 1, "S5030001FB");
    } else if (change == "cut-line") {
        // srec_cat writes no termination record without a start address, only a count.
        QVERIFY(fs::run("srec_cat", {mBin, "-binary", "-offset", "0x08000000", "-o", good, "-motorola"}));
        const QList<QByteArray> all = fs::readFile(good).split('\n');
        // split leaves an empty last element after the final newline, so the count record is
        // second to last.
        QVERIFY(all.size() > 10 && all[all.size() - 2].startsWith("S5"));
        // Cutting on a whole-line boundary leaves every remaining line valid; only the missing
        // count and the missing end can reveal the file is short.
        lines = all.mid(0, all.size() / 2);
    } else if (change == "garbage") {
        lines.insert(mid, "hello world");
    } else if (change == "empty") {
        lines.clear();
    }
    const QString broken = path("broken." + format);
    // A newline is restored only when there are lines, so the "empty" row writes a zero-byte file.
    QVERIFY(fs::writeFile(broken, lines.join('\n') + (lines.isEmpty() ? "" : "\n")));
    // Starts true so the check proves open set it false.
    bool ok = true;
    open(broken, nullptr, &ok);
    QVERIFY(!ok);
}

void TstFlashSuiteFiles::unreadable()
{
    bool ok = true;
    open(path("missing.hex"), nullptr, &ok);
    QVERIFY(!ok);
    open(mDir.path(), nullptr, &ok); // a folder
    QVERIFY(!ok);
    // A null path must return null, and freeing null must return without effect.
    QVERIFY(fileOpen(nullptr) == nullptr);
    freeFileData(nullptr);
#ifndef Q_OS_WIN // Windows has no unreadable permission bits; the superuser reads anything
    // The superuser ignores permission bits, so the check runs only for other users.
    if (geteuid() != 0) {
        QVERIFY(fs::writeFile(path("locked.bin"), "x"));
        // Clearing every permission makes the file unreadable to its owner.
        QFile::setPermissions(path("locked.bin"), QFileDevice::Permissions());
        open(path("locked.bin"), nullptr, &ok);
        QVERIFY(!ok);
    }
#endif
}

// Generates a main that runs this class under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstFlashSuiteFiles)
using Spans = QList<QPair<uint, int>>;             // address, size
using Arranged = QList<QPair<uint, QByteArray>>; // address, bytes

// The one place that orders segments, for the loader and the engine alike: segment i of a
// row holds bytes 'a' + i; the result is given as (address, bytes), or the fault as the
// places (in the list given) of the segment and of the one it overlaps.
void TstFlashSuiteFiles::arrangedSegments_data()
{
    QTest::addColumn<Spans>("in");
    QTest::addColumn<Arranged>("out");
    // The three fault columns are read only when result is not Ok; segment and before are indices
    // into the given list.
    QTest::addColumn<int>("result"); // imagesegment::Arranged
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("before");
    using Out = Arranged;
    const int ok = int(imagesegment::Arranged::Ok);
    const int overlap = int(imagesegment::Arranged::Overlap);
    const int beyond = int(imagesegment::Arranged::BeyondSpace);
    // 'b' covers 0x1000 to 0x1003, and 'a' starts at 0x1004 right after it, so the two join as
    // "bbbbaa".
    QTest::newRow("descending and adjacent: joined")
        << Spans{{0x1004, 2}, {0x1000, 4}} << Out{{0x1000, "bbbbaa"}} << ok << 0 << 0;
    // The zero-size segments b and d vanish, even one at 0x1002, right where c ends. c and a stay
    // apart across the gap.
    QTest::newRow("gap kept, empty dropped")
        << Spans{{0x2000, 2}, {0x1800, 0}, {0x1000, 2}, {0x1002, 0}} << Out{{0x1000, "cc"}, {0x2000, "aa"}} << ok << 0
        << 0;
    QTest::newRow("three in a row from any order")
        << Spans{{0x1002, 1}, {0x1000, 1}, {0x1001, 1}} << Out{{0x1000, "bca"}} << ok << 0 << 0;
    // 0xFFFFFFFE + 2 ends exactly at 2^32, the last byte still addressable.
    QTest::newRow("up to the end of the address space") << Spans{{0xFFFFFFFE, 2}} << Out{{0xFFFFFFFE, "aa"}} << ok << 0 << 0;
    // With equal addresses, the later one in the list (1) is the fault, and the earlier one (0) is
    // the one it overlaps.
    QTest::newRow("same address") << Spans{{0x1000, 1}, {0x1000, 1}} << Out{} << overlap << 1 << 0;
    // a spans 0x1008 to 0x100F and c spans 0x1000 to 0x1008, sharing 0x1008. a is named first even
    // though c comes later in the list.
    QTest::newRow("overlap named by place, lower one second")
        << Spans{{0x1008, 8}, {0x3000, 1}, {0x1000, 9}} << Out{} << overlap << 0 << 2;
    // 0xFFFFFFFF + 2 passes 2^32; both fields then name that same segment.
    QTest::newRow("past the address space") << Spans{{0x1000, 1}, {0xFFFFFFFF, 2}} << Out{} << beyond << 1 << 1;
}

void TstFlashSuiteFiles::arrangedSegments()
{
    QFETCH(Spans, in);
    QFETCH(Arranged, out);
    QFETCH(int, result);
    QFETCH(int, segment);
    QFETCH(int, before);
    std::vector<ImageSegment> segs;
    for (int i = 0; i < in.size(); ++i)
        segs.push_back(ImageSegment{in[i].first, std::vector<uint8_t>(size_t(in[i].second), uint8_t('a' + i))});
    // A copy of the input, to check that a refused list comes back unchanged.
    const std::vector<ImageSegment> given = segs;
    imagesegment::Fault fault;
    QCOMPARE(int(imagesegment::arrangeSegments(&segs, &fault)), result);
    if (result != int(imagesegment::Arranged::Ok)) {
        QCOMPARE(int(fault.segment), segment);
        QCOMPARE(int(fault.before), before);
        // A refused list is left as it was.
        QCOMPARE(segs.size(), given.size());
        for (size_t i = 0; i < segs.size(); ++i)
            QVERIFY(segs[i].address == given[i].address && segs[i].data == given[i].data);
        return;
    }
    QCOMPARE(int(segs.size()), out.size());
    for (int i = 0; i < out.size(); ++i) {
        QCOMPARE(uint(segs[size_t(i)].address), out[i].first);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(segs[size_t(i)].data.data()), int(segs[size_t(i)].data.size())),
                 out[i].second);
    }
    // Arranged once, arranging again changes nothing.
    const std::vector<ImageSegment> once = segs;
    // Called without a fault pointer, so that argument is optional.
    QCOMPARE(int(imagesegment::arrangeSegments(&segs)), int(imagesegment::Arranged::Ok));
    QCOMPARE(segs.size(), once.size());
    for (size_t i = 0; i < segs.size(); ++i)
        QVERIFY(segs[i].address == once[i].address && segs[i].data == once[i].data);
}

// Overlapping records are reported at the later of the two lines, even when that line holds
// the lower address.
void TstFlashSuiteFiles::overlapNamesTheLaterLine()
{
    const std::string text = ":0120000009D6\n"       // line 1: 0x2000
                             ":0410000001020304E2\n" // line 2: 0x1000..0x1003
                             ":040FFE0005060708D5\n" // line 3: 0x0FFE..0x1001
                             ":00000001FF\n";
    ImageFile image;
    std::string error;
    QVERIFY(!imagefile::parseIntelHex(text, &image, &error));
    // The message gives the first shared address, 0x1000, in decimal.
    QCOMPARE(QString::fromStdString(error), QString("line 3: overlapping data at address 4096"));
}

#include "tst_flashsuitefiles.moc"
