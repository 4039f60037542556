#include <QtTest>

#include "mtool.h"
#include "standintool.h"

// The check against a stand-in maintenance tool: how its reply is read, how a
// slow or missing tool is handled, and where the tool is looked for.
class TestMTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void checkUpdates_data();
    void checkUpdates();
    void slowTool_data();
    void slowTool();
    void missingTool();
    void programSearch();

private:
    QByteArray savedPath;
};

// Fixed field order shared with toRecords, so a QCOMPARE failure shows which field of which entry
// differs.
typedef QList<QStringList> Records; // each: size, version, id, name

// Keeps the order of the VersionList. An empty list gives empty Records, which every row that
// offers nothing expects.
static Records toRecords(const VersionList &list)
{
    Records records;
    for (const mtool::mtoolUpdatesInfo_TypeDef &r : list)
        records << (QStringList() << r.Size << r.Version << r.Id << r.Name);
    return records;
}

void TestMTool::initTestCase()
{
    savedPath = qgetenv("PATH");
}

void TestMTool::cleanup()
{
    qputenv("PATH", savedPath);
    // Puts back the timeout that slowTool shortens to 500 ms, so later tests wait the normal time.
    mtool::setCheckUpdatesTimeoutForTesting(0);
}

void TestMTool::checkUpdates_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<Records>("records");

    // The second element lists its attributes in a different order, so a matching result shows
    // they are read by name and not by position.
    const QByteArray twoUpdates =
        "<updates>\n"
        "    <update name=\"KVR QuickPatch\" version=\"00.08\" size=\"1024\" id=\"kvr.quickpatch\"/>\n"
        "    <update id=\"kvr.drivers\" size=\"2048\" version=\"1.2.3\" name=\"Driver USB\"/>\n"
        "</updates>\n";
    const Records twoRecords = Records() << (QStringList() << "1024"
                                                           << "00.08"
                                                           << "kvr.quickpatch"
                                                           << "KVR QuickPatch")
                                         << (QStringList() << "2048"
                                                           << "1.2.3"
                                                           << "kvr.drivers"
                                                           << "Driver USB");

    QTest::newRow("nothing") << QByteArray() << int(mtool::ERROR_NO_UPDATE_AVAILABLE) << Records();
    // ERROR_BACKEND with no records, even though a complete updates element follows the warning
    // line.
    QTest::newRow("network warning wins over a complete reply")
        << QByteArray("[0] Warning: Network error while downloading 'Updates.xml'\n" + twoUpdates)
        << int(mtool::ERROR_BACKEND) << Records();
    // The warning is matched case-sensitively: the lower-case line is ignored and both updates are
    // returned with ERROR_NULL.
    QTest::newRow("warning text differing in case is not the warning")
        << QByteArray("[0] warning: network error while downloading\n" + twoUpdates) << int(mtool::ERROR_NULL)
        << twoRecords;
    // Only the first updates element counts; the second one after "Done." adds nothing, so there
    // are still two records.
    QTest::newRow("log lines, two updates, trailing text")
        << QByteArray("[0] Checking for updates...\n[12] Fetching meta information\n" + twoUpdates
                      + "[40] Done. <updates>ignored</updates>\n")
        << int(mtool::ERROR_NULL) << twoRecords;
    QTest::newRow("empty updates element") << QByteArray("[0] Checking for updates...\n<updates>\n</updates>\n")
                                           << int(mtool::ERROR_NO_UPDATE_AVAILABLE) << Records();
    QTest::newRow("no updates element") << QByteArray("There are currently no updates available.\n")
                                        << int(mtool::ERROR_NO_UPDATE_AVAILABLE) << Records();
    // Without a closing tag, even the complete update inside it is not returned.
    QTest::newRow("updates element never closed")
        << QByteArray("<updates>\n    <update name=\"A\" version=\"2\" size=\"1\" id=\"a\"/>\n")
        << int(mtool::ERROR_NO_UPDATE_AVAILABLE) << Records();
    // Only update elements that are direct children of updates are read, so "Nested" inside note
    // and "Inner" inside update are skipped. The missing size and id come back as empty strings.
    QTest::newRow("other children skipped, missing attributes empty")
        << QByteArray("<updates>\n"
                      "  <note text=\"x\"><update name=\"Nested\" version=\"9\"/></note>\n"
                      "  <update name=\"Only\" version=\"3.0\">\n    <update name=\"Inner\"/>\n  </update>\n"
                      "  <description>text</description>\n"
                      "</updates>")
        << int(mtool::ERROR_NULL)
        << (Records() << (QStringList() << ""
                                        << "3.0"
                                        << ""
                                        << "Only"));
    // Entities are decoded: "A &amp; B" becomes "A & B" and "&quot;1&quot;" becomes "\"1\"".
    QTest::newRow("escaped attribute values")
        << QByteArray("<updates><update name=\"A &amp; B\" version=\"&quot;1&quot;\" size=\"0\" id=\"x\"/></updates>")
        << int(mtool::ERROR_NULL)
        << (Records() << (QStringList() << "0"
                                        << "\"1\""
                                        << "x"
                                        << "A & B"));
    // All or nothing: the well-formed first update A is dropped as well.
    QTest::newRow("malformed reply offers nothing")
        << QByteArray("<updates><update name=\"A\" version=\"1\"/><update name=\"B\" version=</updates>")
        << int(mtool::ERROR_NO_UPDATE_AVAILABLE) << Records();
}

void TestMTool::checkUpdates()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(Records, records);

    StandInTool tool;
    QVERIFY(tool.write(reply));
    tool.use();

    mtool check;
    VersionList list;
    // checkUpdates returns its code and fills the list through the pointer.
    QCOMPARE(int(check.checkUpdates(&list)), code);
    QCOMPARE(toRecords(list), records);
    // Exactly one call, because Updates() is never called here and so "--su" never appears.
    QCOMPARE(tool.calls(), QStringList() << "--checkupdates");
}

void TestMTool::slowTool_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("code");
    QTest::addColumn<Records>("records");

    QTest::newRow("nothing written") << QByteArray() << int(mtool::ERROR_NO_UPDATE_AVAILABLE) << Records();
    // Stopped after the timeout partway through an element, so the complete update A before it is
    // not returned either.
    QTest::newRow("cut off inside the element")
        << QByteArray("[0] Checking\n<updates>\n  <update name=\"A\" version=\"1\" size=\"1\" id=\"a\"/>\n  <upd")
        << int(mtool::ERROR_NO_UPDATE_AVAILABLE) << Records();
    // A full reply written before the wait ends is still used, even though the tool has not
    // exited.
    QTest::newRow("complete reply, then hangs")
        << QByteArray("<updates><update name=\"A\" version=\"1\" size=\"1\" id=\"a\"/></updates>\n")
        << int(mtool::ERROR_NULL)
        << (Records() << (QStringList() << "1"
                                        << "1"
                                        << "a"
                                        << "A"));
}

void TestMTool::slowTool()
{
    QFETCH(QByteArray, written);
    QFETCH(int, code);
    QFETCH(Records, records);

    StandInTool tool;
    // SleepAfterReply keeps the tool running after it writes, so it outlives the 500 ms wait.
    QVERIFY(tool.write(written, StandInTool::SleepAfterReply));
    tool.use();
    mtool::setCheckUpdatesTimeoutForTesting(500);

    mtool check;
    VersionList list;
    QCOMPARE(int(check.checkUpdates(&list)), code);
    QCOMPARE(toRecords(list), records);
    // The tool that outlived the wait has been stopped.
    QVERIFY(tool.checkPid() > 0);
    QVERIFY(!tool.checkStillRunning());
}

void TestMTool::missingTool()
{
    NoTool none;
    none.use();
    // An empty string means no tool was found.
    QCOMPARE(mtool::maintenanceToolProgram(), QString());

    mtool check;
    VersionList list;
    // A missing tool reads as "no update" rather than as an error, and the list stays empty.
    QCOMPARE(check.checkUpdates(&list), mtool::ERROR_NO_UPDATE_AVAILABLE);
    QVERIFY(list.isEmpty());

    // Nothing to start: the updater request is dropped quietly.
    check.Updates();
}

// Working directory before PATH; a file there that is not executable does not count.
void TestMTool::programSearch()
{
    StandInTool onPath;
    QVERIFY(onPath.write("<updates><update name=\"FromPath\" version=\"1\"/></updates>"));
    onPath.use();
    // With no tool in the working directory, the copy on PATH is chosen.
    QCOMPARE(mtool::maintenanceToolProgram(), onPath.program());

    StandInTool inWorkingDir;
    QVERIFY(inWorkingDir.write("<updates><update name=\"FromWorkingDir\" version=\"2\"/></updates>"));
    const QString savedCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(inWorkingDir.dir.path()));

    // Owner read and write only, so the search passes over this file and falls back to the copy on
    // PATH.
    QFile::setPermissions(inWorkingDir.program(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString notExecutable = mtool::maintenanceToolProgram();
    QFile::setPermissions(inWorkingDir.program(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // With the execute bit back, the working-directory copy wins over PATH.
    const QString executable = mtool::maintenanceToolProgram();

    mtool check;
    VersionList list;
    // Check and updater both run while the working directory is still the tool's folder.
    const mtool::mtoolErrorCode_TypeDef code = check.checkUpdates(&list);
    check.Updates();
    // Restored before any QCOMPARE, because a failing compare returns from the test and would
    // leave the directory changed for later tests.
    QVERIFY(QDir::setCurrent(savedCwd));

    QCOMPARE(notExecutable, onPath.program());
    QCOMPARE(executable, inWorkingDir.program());
    QCOMPARE(code, mtool::ERROR_NULL);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().Name, QStringLiteral("FromWorkingDir"));
    // The updater is started from the same place as the check, detached.
    QTRY_COMPARE(inWorkingDir.calls(), QStringList() << "--checkupdates"
                                                     << "--su");
    // The PATH copy was only located, never run.
    QCOMPARE(onPath.calls(), QStringList());
}

QTEST_GUILESS_MAIN(TestMTool)
#include "tst_mtool.moc"
