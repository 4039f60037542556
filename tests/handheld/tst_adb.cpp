// Bridge commands of Adb against Debian's adb client and aapt, with the
// handheld played by handheld-emulator.

#include "adb.h"
#include "handheldtestbench.h"

#include <QFile>
#include <QtTest>

// QtTest runs the private slots in declaration order; each foo_data slot supplies the rows that
// foo is run with.
class TestAdb : public QObject
{
    Q_OBJECT

private slots:
    void isConnected_data();
    void isConnected();
    void appVersion_data();
    void appVersion();
    void apkVersion_data();
    void apkVersion();
    void installCycle();
    void installAnswerKeepsClientLines();
    void packageListAppends();
    void searchMainActivity_data();
    void searchMainActivity();
    void commandsWithoutBridge();
    void missingBridgeLoggedOncePerChange();
};

void TestAdb::isConnected_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<bool>("connected");

    // Only the default scenario counts as connected; no device, or a serial that differs (even one
    // that differs only in letter case), counts as not connected.
    QTest::newRow("handheld listed") << QStringList() << true;
    QTest::newRow("header line only") << QStringList{"--no-device"} << false;
    QTest::newRow("other serial") << QStringList{"--serial", "0123456789ABCDEF"} << false;
    QTest::newRow("serial differs in case") << QStringList{"--serial", "9640515612eddcdd"} << false;
}

void TestAdb::isConnected()
{
    QFETCH(QStringList, scenario);
    QFETCH(bool, connected);
    HandheldTestBench bench;
    START_HANDHELD(bench, scenario);
    Adb bridge;
    QCOMPARE(bridge.IsConnected(), connected);
    // The shared process object is free again: a second ask gives the same.
    QCOMPARE(bridge.IsConnected(), connected);
}

void TestAdb::appVersion_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("version");

    // GetAppVersion returns true in every row, even with no handheld; only the text tells the
    // cases apart.
    QTest::newRow("installed") << QStringList{"--app-version", "3.0.0-AD"} << true << "3.0.0-AD";
    QTest::newRow("not installed") << QStringList{"--no-app"} << true << "N/D";
    QTest::newRow("installed without version") << QStringList{"--app-version", ""} << true << "N/D";
    QTest::newRow("two versionName lines")
        << QStringList{"--dumpsys-file", HandheldTestBench::fixture("dumps/two-version-lines.txt")} << true
        << "3.1.0-AD";
    QTest::newRow("no handheld") << QStringList{"--no-device"} << true << "N/D";
}

void TestAdb::appVersion()
{
    QFETCH(QStringList, scenario);
    QFETCH(bool, result);
    QFETCH(QString, version);
    HandheldTestBench bench;
    START_HANDHELD(bench, scenario);
    Adb bridge;
    // Because read starts as N/D, the rows that expect N/D pass whether GetAppVersion writes N/D
    // or leaves the text alone.
    QString read = QStringLiteral("N/D");
    QCOMPARE(bridge.GetAppVersion(&read), result);
    QCOMPARE(read, version); // no carriage return left from the handheld's line ends
}

void TestAdb::apkVersion_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("toolPresent");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("version");

    // The result is 0 whenever aapt runs, even when no version is read and the text stays "old";
    // -1 comes only from the row without aapt.
    QTest::newRow("real package") << HandheldTestBench::fixture("solvak-3.1.0-AD.apk") << true << 0 << "3.1.0-AD";
    QTest::newRow("package without version")
        << HandheldTestBench::fixture("solvak-noversion.apk") << true << 0 << "old";
    QTest::newRow("missing file") << QStringLiteral("fw/none.apk") << true << 0 << "old";
    QTest::newRow("not a package") << HandheldTestBench::fixture("dumps/two-version-lines.txt") << true << 0 << "old";
    QTest::newRow("package tool missing") << HandheldTestBench::fixture("solvak-3.1.0-AD.apk") << false << -1 << "old";
}

void TestAdb::apkVersion()
{
    QFETCH(QString, file);
    QFETCH(bool, toolPresent);
    QFETCH(int, result);
    QFETCH(QString, version);
    HandheldTestBench bench;
    // No emulator is started here; only the local aapt link matters.
    QVERIFY(bench.isReady());
    if (!toolPresent)
        bench.removeTool(QStringLiteral("aapt"));
    Adb bridge;
    QString read = QStringLiteral("old");
    QCOMPARE(bridge.GetApkVersion(&read, file), result);
    QCOMPARE(read, version);
}

// The application commands of an update, in the order the update runs them,
// checked on the handheld's side.
void TestAdb::installCycle()
{
    HandheldTestBench bench;
    START_HANDHELD(bench, QStringList{"--app-version", "3.0.0-AD"});
    // A local name with a blank must reach the client as one argument.
    const QString package = bench.path(QStringLiteral("fw/solvak 3.1.0-AD.apk"));
    QVERIFY(QFile::copy(HandheldTestBench::fixture("solvak-3.1.0-AD.apk"), package));
    Adb bridge;

    QVERIFY(bridge.StopApp(QStringLiteral("com.zrorbits.solvak.ad")));
    QVERIFY(bridge.UnInstallApp(QStringLiteral("com.zrorbits.solvak.ad")));
    QVERIFY(!bridge.UnInstallApp(QStringLiteral("com.zrorbits.solvak.ad"))); // "Failure [...]" the second time
    QVERIFY(bridge.DeletingFolder(QStringLiteral("/storage/sdcard1/ZR4000")));
    // The relative path works because the bench folder is the current directory.
    QVERIFY(bridge.InstallApp(QStringLiteral("fw/solvak 3.1.0-AD.apk")));
    QVERIFY(bridge.StartApp(QStringLiteral("com.zrorbits.solvak.ad/com.zrorbits.solvak.MainActivity")));

    QString installed;
    QVERIFY(bridge.GetAppVersion(&installed));
    QCOMPARE(installed, QStringLiteral("3.1.0-AD"));

    const QStringList log = bench.handheldLog();
    // Other events may come between these; only their presence and their order are checked.
    const QStringList expected{
        "force-stop com.zrorbits.solvak.ad",
        "uninstall com.zrorbits.solvak.ad",
        "uninstall-failed com.zrorbits.solvak.ad",
        "rm -r /storage/sdcard1/ZR4000",
        "push /data/local/tmp/solvak 3.1.0-AD.apk 836",
        "install com.zrorbits.solvak.ad 3.1.0-AD",
        "am-start com.zrorbits.solvak.ad/com.zrorbits.solvak.MainActivity",
    };
    // from moves past each match, so an event that appears in the log before its predecessor
    // counts as missing.
    int from = 0;
    for (const QString &event : expected) {
        const int at = log.indexOf(event, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing or out of order: ") + event + "\n" + log.join('\n')));
        from = at + 1;
    }
}

// What the real client prints for an install is more than the word
// "Success": the push lines come first and the package manager's answer last.
void TestAdb::installAnswerKeepsClientLines()
{
    HandheldTestBench bench;
    START_HANDHELD(bench, QStringList{"--no-app"});
    QVERIFY(QFile::copy(HandheldTestBench::fixture("solvak-3.1.0-AD.apk"), bench.path("fw/solvak.apk")));
    Adb bridge;
    QVERIFY(bridge.InstallApp(QStringLiteral("fw/solvak.apk")));
    // Exactly one install event reaches the handheld.
    QCOMPARE(bench.countLog(QStringLiteral("install com.zrorbits.solvak.ad 3.1.0-AD")), 1);

    // A handheld refusing the package ends the same way, with nothing installed.
    QString error;
    // startHandheld stops the running emulator and starts another with the refusing scenario; the
    // same bridge object carries on against it.
    QVERIFY2(bench.startHandheld(QStringList{"--no-app", "--install-fail"}, &error), qPrintable(error));
    QVERIFY(!bridge.InstallApp(QStringLiteral("fw/solvak.apk")));
    QString installed = QStringLiteral("N/D");
    QVERIFY(bridge.GetAppVersion(&installed));
    // N/D is left in place, so the refused attempt installed nothing.
    QCOMPARE(installed, QStringLiteral("N/D"));
}

void TestAdb::packageListAppends()
{
    HandheldTestBench bench;
    START_HANDHELD(bench, QStringList{"--user-package", "com.example.notes"});
    Adb bridge;
    QStringList list{QStringLiteral("kept")};
    QVERIFY(bridge.GetPackageList(&list));
    // The found packages are appended after the existing entry rather than replacing it.
    QCOMPARE(list, (QStringList{"kept", "com.example.notes", "com.zrorbits.solvak.ad"}));
}

void TestAdb::searchMainActivity_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dumps"); // package dumps run on the handheld

    const QString main = QStringLiteral("com.zrorbits.solvak.ad/com.zrorbits.solvak.MainActivity");
    QTest::newRow("one package, one entry") << QStringList() << main << 1;
    // With two launcher entries, the later one is the result, yet only one package dump runs.
    QTest::newRow("one package, two entries, later wins")
        << QStringList{"--launcher", main, "--launcher", "com.zrorbits.solvak.ad/.ServiceActivity"}
        << "com.zrorbits.solvak.ad/.ServiceActivity" << 1;
    // With two user packages, no dump runs and the name stays unchanged.
    QTest::newRow("two packages: no dump") << QStringList{"--user-package", "com.example.notes"} << "unchanged" << 0;
    QTest::newRow("no user package") << QStringList{"--no-app"} << "unchanged" << 0;
    // An entry with shell characters is not taken, though the dump still ran; the next row shows
    // that an earlier valid entry then survives.
    QTest::newRow("entry with shell characters")
        << QStringList{"--launcher", "com.zrorbits.solvak.ad/.Main;reboot"} << "unchanged" << 1;
    QTest::newRow("later entry with shell characters keeps the earlier")
        << QStringList{"--launcher", main, "--launcher", "com.zrorbits.solvak.ad/.Main$(reboot)"} << main << 1;
    // An entry with no package part before a slash is not taken.
    QTest::newRow("entry without package") << QStringList{"--launcher", "MainActivity"} << "unchanged" << 1;
}

void TestAdb::searchMainActivity()
{
    QFETCH(QStringList, scenario);
    QFETCH(QString, name);
    QFETCH(int, dumps);
    HandheldTestBench bench;
    START_HANDHELD(bench, scenario);
    Adb bridge;
    QString found = QStringLiteral("unchanged");
    // The return is false in every row, successful or not, so only found and the dump count are
    // compared.
    QVERIFY(!bridge.SearchMainActivityName(&found)); // the outcome is the name
    QCOMPARE(found, name);
    QCOMPARE(bench.countLog(QStringLiteral("shell dumpsys package ")), dumps);
}

// Without the bridge tool every command says so, and output parameters stay.
void TestAdb::commandsWithoutBridge()
{
    HandheldTestBench bench;
    QVERIFY(bench.isReady());
    // The link is removed before the bridge is built, so every command below meets the missing
    // tool.
    bench.removeTool(QStringLiteral("adb"));
    Adb bridge;
    QString text = QStringLiteral("N/D");
    QStringList list{QStringLiteral("kept")};
    QVERIFY(!bridge.IsConnected());
    QVERIFY(!bridge.GetAppVersion(&text));
    QVERIFY(!bridge.StopApp(QStringLiteral("com.zrorbits.solvak.ad")));
    QVERIFY(!bridge.UnInstallApp(QStringLiteral("com.zrorbits.solvak.ad")));
    QVERIFY(!bridge.InstallApp(QStringLiteral("fw/x.apk")));
    QVERIFY(!bridge.StartApp(QStringLiteral("a/b")));
    QVERIFY(!bridge.GetPackageList(&list));
    QVERIFY(!bridge.SearchMainActivityName(&text));
    QVERIFY(!bridge.DeletingFolder(QStringLiteral("/storage/sdcard1/ZR4000")));
    QCOMPARE(text, QStringLiteral("N/D"));
    QCOMPARE(list, QStringList{QStringLiteral("kept")});
    // GetIstance hands out one instance for the program's life.
    QCOMPARE(Adb::GetIstance(), Adb::GetIstance());
}

namespace {

// A function-local static, so keepLog can reach the list without any captured object.
QStringList &logLines()
{
    static QStringList lines;
    return lines;
}

// Messages are only collected, not forwarded, so the repeated polls print nothing while this
// handler is installed.
void keepLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    logLines() << text;
}

} // namespace

// The device polling asks the bridge twice a second; a missing bridge is logged when it goes
// missing and when it is back, not at every poll.
void TestAdb::missingBridgeLoggedOncePerChange()
{
    HandheldTestBench bench;
    START_HANDHELD(bench, QStringList());
    Adb bridge;
    QVERIFY(bridge.IsConnected());

    // The handler goes in after the first successful check, and the list is cleared, so only
    // messages from the gaps below are counted.
    const QtMessageHandler previous = qInstallMessageHandler(keepLog);
    logLines().clear();
    bench.removeTool(QStringLiteral("adb"));
    // Five polls while the tool is missing must give a single "did not start" line.
    for (int i = 0; i < 5; ++i)
        bridge.IsConnected();
    const QStringList firstGap = logLines().filter(QStringLiteral("did not start"));
    const bool installed = bench.installTool(QStringLiteral("adb"));
    const bool back = bridge.IsConnected();
    // Bringing the tool back gives exactly one "starts again" line.
    const QStringList again = logLines().filter(QStringLiteral("starts again"));
    bench.removeTool(QStringLiteral("adb"));
    for (int i = 0; i < 5; ++i)
        bridge.IsConnected();
    // Over both gaps there are two "did not start" lines, one for each disappearance.
    const QStringList all = logLines().filter(QStringLiteral("did not start"));
    // The handler is restored before the comparisons, because a failing QCOMPARE returns from the
    // function and would leave keepLog installed.
    qInstallMessageHandler(previous);

    QCOMPARE(firstGap.size(), 1);
    QVERIFY(installed);
    QVERIFY(back);
    QCOMPARE(again.size(), 1);
    QCOMPARE(all.size(), 2);
}

// Builds a main() with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestAdb)
#include "tst_adb.moc"
