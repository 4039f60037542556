// Radio module operations of Adb and the flashing worker, against Debian's
// adb client and handheld-emulator's radio module and flashing program.

#include "adb.h"
#include "handheldtestbench.h"
#include "updateradiomodule.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Debug lines written while a test runs.
QStringList debugLines;
// Set once in initTestCase; recordMessage passes every message on to it.
QtMessageHandler previousHandler = nullptr;

// Keeps only debug messages, but forwards every type to the earlier handler so the test output is
// unchanged.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        debugLines.append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// Picks out the numbers of the lines that read exactly "Il valore è: N", the line the percentage
// test shows onNewPacketReceived writing for each count.
QList<int> packetCounts()
{
    // Anchored at both ends, so a line with any extra text around the number is not counted;
    // static, so the pattern is built once.
    static const QRegularExpression line(QStringLiteral("^Il valore è: (\\d+)$"));
    QList<int> counts;
    for (const QString &m : qAsConst(debugLines)) {
        const QRegularExpressionMatch match = line.match(m);
        if (match.hasMatch())
            counts.append(match.captured(1).toInt());
    }
    return counts;
}

// Limits for a module that never answers: the query still goes out, and the
// wait for the answer ends a little later instead of after the real ten
// seconds. Only for scenarios without an answer, so a slow reader start
// cannot lose one.
Adb::Timeouts silentModuleLimits()
{
    // Starts from the bridge's default limits and shortens only the query delay and the reply
    // wait.
    Adb::Timeouts limits;
    limits.radioQueryDelayMs = 300;
    limits.radioReplyMs = 1500;
    return limits;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // True only when the file opened and every byte was written; an existing file is overwritten.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

class TestRadioModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fileRadioVersion_data();
    void fileRadioVersion();
    void portSetUpAndUploads();
    void uploadsNeedTheFileOnTheHandheld_data();
    void uploadsNeedTheFileOnTheHandheld();
    void radioVersion_data();
    void radioVersion();
    void noReply();
    void earlyEndDropsTheQuery();
    void failedReaderStartLeavesNoConnection();
    void flashing_data();
    void flashing();
    void retriesUntilTheModuleTakesTheImage();
    void hangingFlasherIsStoppedAtTheLimit();
    void percentage_data();
    void percentage();
};

void TestRadioModule::initTestCase()
{
    // Installed once for the whole run; no cleanup slot is declared, so the handler stays until
    // the program ends.
    previousHandler = qInstallMessageHandler(recordMessage);
}

void TestRadioModule::init()
{
    // init runs before every test function and every data row, so each row sees only its own debug
    // lines.
    debugLines.clear();
}

void TestRadioModule::fileRadioVersion_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("version");

    // The rows show the rule the parser keeps: an upper-case V followed by digits, a dot and
    // digits, with the first match winning; V2 alone or a lower-case v gives false and leaves the
    // text as it was.
    QTest::newRow("V2.08") << "RFM_Palmare_V2.08.txt" << true << "2.08";
    QTest::newRow("V12.3") << "RFM_V12.3_final.txt" << true << "12.3";
    QTest::newRow("V2 only") << "RFM_Palmare_V2.txt" << false << "unchanged";
    QTest::newRow("lower-case v") << "RFM_Palmare_v2.08.txt" << false << "unchanged";
    QTest::newRow("first of two") << "RFM_V3.01_from_V2.99.txt" << true << "3.01";
    QTest::newRow("no version") << "RFM_Palmare.txt" << false << "unchanged";
}

void TestRadioModule::fileRadioVersion()
{
    QFETCH(QString, fileName);
    QFETCH(bool, found);
    QFETCH(QString, version);
    Adb bridge;
    QString read = QStringLiteral("unchanged");
    QCOMPARE(bridge.GetFileRadioVersion(&fileName, &read), found);
    QCOMPARE(read, version);
}

void TestRadioModule::portSetUpAndUploads()
{
    HandheldTestBench bench;
    START_HANDHELD(bench, QStringList());
    // The literal is split so that the hex escape stops at 7f; written together, E and F would be
    // read as more hex digits. The file is 11 bytes, the size the push event below reports.
    QVERIFY(writeFile(bench.path("fw/Boot_BSL"), "\x7f"
                                                 "ELF loader"));
    // The file is 17 bytes, matching its push event; the radio firmware arrives under the fixed
    // name /data/RFM_Palmare.txt whatever its local name.
    QVERIFY(writeFile(bench.path("fw/RFM_Palmare_V2.08.txt"), "@8000\n01 02 03\nq\n"));
    Adb bridge;

    QVERIFY(bridge.SetTtyRadio());
    QVERIFY(bridge.UpLoadBootBSL(QStringLiteral("fw/Boot_BSL")));
    QVERIFY(bridge.UpLoadFwRadio(QStringLiteral("fw/RFM_Palmare_V2.08.txt")));

    // The port setup gives the stty command, the GPIO line set to 0 and then 1, and a module
    // reset, all before the two pushes; the events are matched in order, with other events allowed
    // between them.
    const QStringList expected{
        "shell /busybox stty -F /dev/ttyS4 57600 -parenb -parodd cs8 -cstopb -parenb -icrnl -ixon -opost -isig "
        "-icanon -iexten -echo",
        "stty raw 57600 8N1",
        "shell sh -c 'echo 0 > /sys/class/gpio/gpio67/value'",
        "gpio67 0",
        "shell sh -c 'echo 1 > /sys/class/gpio/gpio67/value'",
        "gpio67 1",
        "radio-reset",
        "push /data/Boot_BSL 11",
        "chmod 777 /data/Boot_BSL",
        "push /data/RFM_Palmare.txt 17",
    };
    const QStringList log = bench.handheldLog();
    int from = 0;
    for (const QString &event : expected) {
        const int at = log.indexOf(event, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing or out of order: ") + event + "\n" + log.join('\n')));
        from = at + 1;
    }

    // Without the bridge tool nothing of it runs.
    bench.removeTool(QStringLiteral("adb"));
    // The tool goes away after the bridge exists, and each of the three calls then fails.
    QVERIFY(!bridge.SetTtyRadio());
    QVERIFY(!bridge.UpLoadBootBSL(QStringLiteral("fw/Boot_BSL")));
    QVERIFY(!bridge.UpLoadFwRadio(QStringLiteral("fw/RFM_Palmare_V2.08.txt")));
}

void TestRadioModule::uploadsNeedTheFileOnTheHandheld_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<QString>("bootBsl"); // local paths given to the uploads
    QTest::addColumn<QString>("radioFile");
    QTest::addColumn<bool>("bootBslSent");
    QTest::addColumn<bool>("radioFileSent");

    QTest::newRow("both pushed") << QStringList() << "fw/Boot_BSL"
                                 << "fw/RFM_V2.08.txt" << true << true;
    // A path with no file behind it: the upload fails and nothing is pushed.
    QTest::newRow("no local flashing program") << QStringList() << "fw/none/Boot_BSL"
                                               << "fw/RFM_V2.08.txt" << false << true;
    QTest::newRow("no local radio firmware") << QStringList() << "fw/Boot_BSL"
                                             << "fw/RFM_V9.99.txt" << true << false;
    // The local file is there, but the handheld refuses the copy to that destination.
    QTest::newRow("flashing program refused by the handheld")
        << QStringList{"--push-refused", "/data/Boot_BSL"} << "fw/Boot_BSL"
        << "fw/RFM_V2.08.txt" << false << true;
    QTest::newRow("radio firmware refused by the handheld")
        << QStringList{"--push-refused", "/data/RFM_Palmare.txt"} << "fw/Boot_BSL"
        << "fw/RFM_V2.08.txt" << true << false;
}

// An upload counts only when the bridge has copied the file: a local file
// that is missing, or a copy the handheld refuses, is a failed upload, and
// the flashing program is not made executable.
void TestRadioModule::uploadsNeedTheFileOnTheHandheld()
{
    QFETCH(QStringList, scenario);
    QFETCH(QString, bootBsl);
    QFETCH(QString, radioFile);
    QFETCH(bool, bootBslSent);
    QFETCH(bool, radioFileSent);

    HandheldTestBench bench;
    START_HANDHELD(bench, scenario);
    // Both files exist in every row; the rows differ only in the paths handed to the uploads and
    // in the emulator scenario.
    QVERIFY(writeFile(bench.path("fw/Boot_BSL"), "loader"));
    QVERIFY(writeFile(bench.path("fw/RFM_V2.08.txt"), "; RFM V2.08\n@8000\n01 02\nq\n"));
    Adb bridge;

    QCOMPARE(bridge.UpLoadBootBSL(bootBsl), bootBslSent);
    QCOMPARE(bridge.UpLoadFwRadio(radioFile), radioFileSent);
    QCOMPARE(bench.countLog(QStringLiteral("push /data/Boot_BSL ")), bootBslSent ? 1 : 0);
    // chmod follows only a successful push of the flashing program.
    QCOMPARE(bench.countLog(QStringLiteral("chmod 777 /data/Boot_BSL")), bootBslSent ? 1 : 0);
    QCOMPARE(bench.countLog(QStringLiteral("push /data/RFM_Palmare.txt ")), radioFileSent ? 1 : 0);
}

void TestRadioModule::radioVersion_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<bool>("configurePort");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("version");

    // Rows with a leading stray byte, a reply in two pieces or garbled text all fail, and the text
    // is left as it was.
    QTest::newRow("reply with further text") << QStringList{"--radio-version", "02.07"} << true << true << "02.07";
    QTest::newRow("blocking major version") << QStringList{"--radio-version", "01.12"} << true << true << "01.12";
    QTest::newRow("leading byte") << QStringList{"--radio-reply", "leading-byte"} << true << false << "unchanged";
    QTest::newRow("split reply") << QStringList{"--radio-reply", "split"} << true << false << "unchanged";
    QTest::newRow("garbled") << QStringList{"--radio-reply", "garbled"} << true << false << "unchanged";
    // Without SetTtyRadio, the query is still written once, but no version comes back.
    QTest::newRow("port not configured") << QStringList() << false << false << "unchanged";
}

void TestRadioModule::radioVersion()
{
    QFETCH(QStringList, scenario);
    QFETCH(bool, configurePort);
    QFETCH(bool, result);
    QFETCH(QString, version);
    HandheldTestBench bench;
    START_HANDHELD(bench, scenario);
    Adb bridge;
    if (configurePort)
        QVERIFY(bridge.SetTtyRadio());

    QString read = QStringLiteral("unchanged");
    QCOMPARE(bridge.GetRadioVersion(&read), result);
    QCOMPARE(read, version);
    // The emulator's log spells the query's control characters as backslash escapes, hence the
    // doubled backslashes.
    QCOMPARE(bench.countLog(QStringLiteral("port-write %ZR510\\r\\n\\n")), 1);

    // The reader is gone on every way out: the handheld sees its stream
    // closed and the next command runs on the shared process object.
    QTRY_COMPARE_WITH_TIMEOUT(bench.countLog(QStringLiteral("port-reader closed")), 1, 10000);
    QVERIFY(bridge.IsConnected());

    // A failed query does not hand out an older version either.
    if (result) {
        QString again = QStringLiteral("unchanged");
        // read doubles as the error text here, its compared value having been used already; the
        // emulator restarts with a module that never answers.
        QVERIFY2(bench.startHandheld(QStringList{"--radio-reply", "silent"}, &read), qPrintable(read));
        bridge.setTimeouts(silentModuleLimits());
        QVERIFY(bridge.SetTtyRadio());
        // The earlier successful version must not come back in again.
        QVERIFY(!bridge.GetRadioVersion(&again));
        QCOMPARE(again, QStringLiteral("unchanged"));
    }
}

void TestRadioModule::noReply()
{
    HandheldTestBench bench;
    START_HANDHELD(bench, QStringList{"--radio-reply", "silent"});
    Adb bridge;
    bridge.setTimeouts(silentModuleLimits());
    QVERIFY(bridge.SetTtyRadio());
    QString read = QStringLiteral("unchanged");
    QVERIFY(!bridge.GetRadioVersion(&read));
    QCOMPARE(read, QStringLiteral("unchanged"));
    // Matched as a prefix, without the escaped line ends.
    QCOMPARE(bench.countLog(QStringLiteral("port-write %ZR510")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(bench.countLog(QStringLiteral("port-reader closed")), 1, 10000);
    QVERIFY(bridge.IsConnected());
}

// The port shows a stray byte before the query is due: the wait ends at once
// and the scheduled query must never reach the port afterwards (it could land
// in the middle of a flashing attempt).
void TestRadioModule::earlyEndDropsTheQuery()
{
    HandheldTestBench bench;
    START_HANDHELD(bench, QStringList{"--radio-noise"});
    Adb bridge;
    QVERIFY(bridge.SetTtyRadio());
    QString read = QStringLiteral("unchanged");
    // The stray byte ends the wait at once, with a failure.
    QVERIFY(!bridge.GetRadioVersion(&read));
    QCOMPARE(read, QStringLiteral("unchanged"));
    // Waits the configured query delay plus 1.5 s, past the moment the dropped query was due.
    QTest::qWait(bridge.timeouts().radioQueryDelayMs + 1500); // past the moment the query was scheduled for
    // There is not a single port-write, so the query was never sent.
    QCOMPARE(bench.countLog(QStringLiteral("port-write")), 0);
    QCOMPARE(bench.countLog(QStringLiteral("port-reader closed")), 1);
}

void TestRadioModule::failedReaderStartLeavesNoConnection()
{
    HandheldTestBench bench;
    START_HANDHELD(bench, QStringList{"--app-version", "3.0.0-AD"});
    Adb bridge;
    // Removing the tool after the bridge exists makes the reader's start fail inside
    // GetRadioVersion.
    bench.removeTool(QStringLiteral("adb"));
    QString read = QStringLiteral("unchanged");
    QVERIFY(!bridge.GetRadioVersion(&read));
    QCOMPARE(read, QStringLiteral("unchanged"));

    // A reader slot left connected would take (and throw away) this output.
    QVERIFY(bench.installTool(QStringLiteral("adb")));
    QString installed;
    QVERIFY(bridge.GetAppVersion(&installed));
    QCOMPARE(installed, QStringLiteral("3.0.0-AD"));
}

void TestRadioModule::flashing_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("packets");

    // A full run gives 231 packet lines however the emulator chunks its output; the failing rows
    // stop after 77 lines, and the rows without uploads or without the bridge give none.
    QTest::newRow("line per read") << QStringList() << true << 0 << 231;
    QTest::newRow("lines split mid-line") << QStringList{"--output-chunk", "7"} << true << 0 << 231;
    QTest::newRow("several lines per read") << QStringList{"--output-chunk", "300"} << true << 0 << 231;
    QTest::newRow("TIMEOUT line") << QStringList{"--flash-fail", "1"} << true << 1 << 77;
    QTest::newRow("ends without final line")
        << QStringList{"--flash-fail", "1", "--flash-failure", "no-final-line"} << true << 1 << 77;
    QTest::newRow("flashing program missing") << QStringList() << false << 1 << 0;
    QTest::newRow("no handheld") << QStringList{"--no-device"} << false << 1 << 0;
    QTest::newRow("bridge tool missing") << QStringList{"--bridge-tool-missing"} << true << 1 << 0;
}

void TestRadioModule::flashing()
{
    QFETCH(QStringList, scenario);
    QFETCH(bool, upload);
    QFETCH(int, code);
    QFETCH(int, packets);
    // Not an emulator option: the bridge tool goes away after the uploads.
    const bool bridgeMissing = scenario.removeAll(QStringLiteral("--bridge-tool-missing")) > 0;
    HandheldTestBench bench;
    START_HANDHELD(bench, scenario);
    Adb bridge;
    if (upload) {
        QVERIFY(writeFile(bench.path("fw/Boot_BSL"), "loader"));
        QVERIFY(writeFile(bench.path("fw/RFM_Palmare_V2.08.txt"), "; RFM V2.08\n@8000\n01 02\nq\n"));
        QVERIFY(bridge.UpLoadBootBSL(QStringLiteral("fw/Boot_BSL")));
        QVERIFY(bridge.UpLoadFwRadio(QStringLiteral("fw/RFM_Palmare_V2.08.txt")));
    }
    if (bridgeMissing)
        bench.removeTool(QStringLiteral("adb"));
    // The spy is set before the flashing starts, so every percentage is caught.
    QSignalSpy percentages(&bridge, &Adb::UpDatePercentage);
    // Cleared after the uploads, so only lines from the flashing are counted.
    debugLines.clear();

    // An attempt that never ends is a failure here, not a hung test.
    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The lambda ends the attempt by calling onUpgradeFinished(false) by name; the timer can fire
    // only while UpDateRadioModule keeps handling events.
    connect(&watchdog, &QTimer::timeout, &bridge, [&]() {
        hung = true;
        QMetaObject::invokeMethod(&bridge, "onUpgradeFinished", Q_ARG(bool, false));
    });
    watchdog.start(60000);
    const int result = bridge.UpDateRadioModule();
    watchdog.stop();
    // Checked before the result, so a hang is reported as such rather than as a wrong code.
    QVERIFY2(!hung, "the flashing attempt did not end");
    QCOMPARE(result, code);

    // Every packet line counted once, in order, however the output arrived.
    QList<int> expected;
    // Expected 1, 2, ... packets: each line once and in order.
    for (int i = 1; i <= packets; ++i)
        expected.append(i);
    QCOMPARE(packetCounts(), expected);
    QCOMPARE(percentages.count(), packets);
    // Only the full run must end at 100 percent.
    if (packets == 231)
        QCOMPARE(percentages.last().at(0).toInt(), 100);
    // The error line appears exactly when the code is not 0.
    QCOMPARE(debugLines.contains(QStringLiteral("Finish con errore")), code != 0);
}

void TestRadioModule::retriesUntilTheModuleTakesTheImage()
{
    HandheldTestBench bench;
    // --flash-fail 2 lets the first two attempts fail and the third succeed, as the codes below
    // show.
    START_HANDHELD(bench, (QStringList{"--flash-fail", "2", "--radio-version", "02.07"}));
    QVERIFY(writeFile(bench.path("fw/Boot_BSL"), "loader"));
    QVERIFY(writeFile(bench.path("fw/RFM_Palmare_V2.08.txt"), "; RFM V2.08\n@8000\n01 02\nq\n"));
    Adb bridge;
    QVERIFY(bridge.SetTtyRadio());
    QString version;
    QVERIFY(bridge.GetRadioVersion(&version));
    QCOMPARE(version, QStringLiteral("02.07"));
    QVERIFY(bridge.UpLoadBootBSL(QStringLiteral("fw/Boot_BSL")));
    QVERIFY(bridge.UpLoadFwRadio(QStringLiteral("fw/RFM_Palmare_V2.08.txt")));

    QList<int> codes;
    int code = 1;
    // At most three attempts, stopping at the first result of 0.
    for (int attempt = 0; attempt < 3 && code != 0; ++attempt)
        codes.append(code = bridge.UpDateRadioModule());
    QCOMPARE(codes, (QList<int>{1, 1, 0}));
    QCOMPARE(bench.countLog(QStringLiteral("flash-start")), 3);
    // The only port write is the version query; the flashing attempts write nothing to the port.
    QCOMPARE(bench.countLog(QStringLiteral("port-write")), 1); // only the query before flashing

    QVERIFY(bridge.GetRadioVersion(&version));
    // After the successful flash, the module reports 02.08, matching the V2.08 file pushed.
    QCOMPARE(version, QStringLiteral("02.08"));
}

// A flashing program that stops talking but never ends: the attempt fails at
// its time limit, the program is stopped on the handheld, and the next
// attempt runs the program afresh.
void TestRadioModule::hangingFlasherIsStoppedAtTheLimit()
{
    HandheldTestBench bench;
    START_HANDHELD(bench, (QStringList{"--flash-fail", "1", "--flash-failure", "hang"}));
    QVERIFY(writeFile(bench.path("fw/Boot_BSL"), "loader"));
    QVERIFY(writeFile(bench.path("fw/RFM_Palmare_V2.08.txt"), "; RFM V2.08\n@8000\n01 02\nq\n"));
    Adb bridge;
    // The default limit is at least 4 minutes; it is shortened below only for this test.
    QVERIFY(bridge.timeouts().radioFlashMs >= 4 * 60 * 1000); // minutes, not seconds, for a real module
    QVERIFY(bridge.UpLoadBootBSL(QStringLiteral("fw/Boot_BSL")));
    QVERIFY(bridge.UpLoadFwRadio(QStringLiteral("fw/RFM_Palmare_V2.08.txt")));

    Adb::Timeouts limits = bridge.timeouts();
    // 3 seconds, so the hanging attempt fails well within the 30 second bound checked below.
    limits.radioFlashMs = 3000;
    bridge.setTimeouts(limits);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(bridge.UpDateRadioModule(), 1);
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(packetCounts().size(), 77);
    // One kill of Boot_BSL is recorded, and the flash run ends as aborted.
    QCOMPARE(bench.countLog(QStringLiteral("kill Boot_BSL 1")), 1);
    QCOMPARE(bench.countLog(QStringLiteral("flash-end aborted")), 1);

    debugLines.clear();
    // The next attempt runs the program again from the start and succeeds, since --flash-fail 1
    // failed only the first.
    QCOMPARE(bridge.UpDateRadioModule(), 0);
    QCOMPARE(packetCounts().size(), 231);
    // Two starts appear in one log, since the emulator was not restarted between the attempts.
    QCOMPARE(bench.countLog(QStringLiteral("flash-start")), 2);
    QCOMPARE(bench.countLog(QStringLiteral("radio-version 02.08")), 1);
}

void TestRadioModule::percentage_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("percent");
    // The rows agree with count * 100 / 231 in integer division: 230 gives 23000 / 231 = 99.56,
    // kept as 99, and 399 gives 172, with no cap at 100.
    QTest::newRow("1") << 1 << 0;
    QTest::newRow("3") << 3 << 1;
    QTest::newRow("116") << 116 << 50;
    QTest::newRow("230") << 230 << 99;
    QTest::newRow("231") << 231 << 100;
    QTest::newRow("399") << 399 << 172;
}

// The worker's count reaches the bridge as a percentage of a full image.
void TestRadioModule::percentage()
{
    QFETCH(int, count);
    QFETCH(int, percent);
    Adb bridge;
    QSignalSpy spy(&bridge, &Adb::UpDatePercentage);
    // The slot is private, so it is reached by name through the meta-object system; invokeMethod
    // returns false if no such slot exists.
    QVERIFY(QMetaObject::invokeMethod(&bridge, "onNewPacketReceived", Q_ARG(int, count)));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), percent);
    // Each count also leaves this debug line, the one packetCounts reads.
    QCOMPARE(debugLines.last(), QStringLiteral("Il valore è: %1").arg(count));
}

// Builds a main() with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestRadioModule)
#include "tst_radiomodule.moc"
