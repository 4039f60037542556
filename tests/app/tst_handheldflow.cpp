// The handheld end to end: the real main window polls through Debian's adb
// client (./adb/adb) the emulated ZR4000 handheld, fetches package, flashing
// program and radio firmware from the local S3 repository and updates the
// handheld; every message box is answered here and its title and text
// asserted, and the handheld's own record tells what reached it.
#include <QtTest>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "windowprobe.h"
#include "adb.h"
#include "appbench.h"
#include "mainwindow.h"

using namespace appbench;

namespace {

// The three box constants are compared whole against entries of BoxAnswerer::describe(), so any
// change to a title or text in the window must be mirrored here.
const QString Done = QStringLiteral("Info | Aggiornamento Fatto!");
const QString Failure = QStringLiteral("Attenzione! | Contatta il supporto tecnico");
const QString NoUpdate = QStringLiteral("Aggiornamento | Nessun aggiornamento disponibile");
// Counted in the handheld's log to tell how often the application was launched again after an
// update attempt.
const QString Launcher = QStringLiteral("am-start com.zrorbits.solvak.ad/com.zrorbits.solvak.MainActivity");

// Used as the wait predicate after the window is shown and again after each update, so the model
// label alone is not enough: the picture must be visible and the update button enabled too.
bool handheldShown(QWidget &w)
{
    return child<QLabel>(w, "label_zr4000")->isVisible()
           && child<QLabel>(w, "Modello")->text() == QLatin1String("ZR4000")
           && child<QPushButton>(w, "UpDateFirmware")->isEnabled();
}

// Lists every file in the relative "fw" folder, hidden ones included. A missing folder also yields
// an empty list, so the tests' check that it is empty passes whether the folder was emptied or
// removed.
QStringList fwFiles()
{
    return QDir(QStringLiteral("fw")).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

// QtTest runs the private slots in declaration order, with initTestCase before the first and
// cleanupTestCase after the last, so the repository started once is shared by every test and every
// data row.
class TestHandheldFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void panelShowsApplicationVersion_data();
    void panelShowsApplicationVersion();
    void tiWarningIsNotStacked();
    void update_data();
    void update();
    void missingPackageTouchesNothing();

private:
    // Writes the same content under whatever name is given, so only the name differs between rows.
    // Clearing the prefix first leaves exactly one radio file in the repository. If the write
    // fails, the repository is never loaded.
    bool setRadioFile(const QString &name)
    {
        const QString file = fixtures.filePath(QStringLiteral("radio-upload.txt"));
        return writeFile(file, "RFM firmware V2.08\n:10000000\n")
               && repository.load({"--delete-prefix", "ZR4000/RadioFw/", "--put", "ZR4000/RadioFw/" + name, file});
    }

    // Holds the local files the repository is started on; the directory is removed when the test
    // object is destroyed.
    QTemporaryDir fixtures;
    LocalRepository repository;
};

void TestHandheldFlow::initTestCase()
{
    QVERIFY(fixtures.isValid());
    QDir root(fixtures.path());
    // The three folders mirror the repository layout that update() and
    // missingPackageTouchesNothing() read and rewrite by prefix.
    QVERIFY(root.mkpath("ZR4000/APK") && root.mkpath("ZR4000/BootBSL") && root.mkpath("ZR4000/RadioFw"));
    QVERIFY(QFile::copy(QStringLiteral(KVR_SOURCE_DIR "/tests/handheld/fixtures/solvak-3.1.0-AD.apk"),
                        root.filePath("ZR4000/APK/solvak-3.1.0-AD.apk")));
    // The literal is split after "\x7f" because a hex escape in C++ keeps consuming hex digits,
    // and the next letter would otherwise be taken into the escape.
    QVERIFY(writeFile(root.filePath("ZR4000/BootBSL/Boot_BSL"), "\x7f"
                                                                "ELF radio module loader\n"));
    QVERIFY(writeFile(root.filePath("ZR4000/RadioFw/RFM_V2.08.txt"), "RFM firmware V2.08\n:10000000\n"));
    // Every later test needs the repository serving these files; its error text is shown when
    // starting fails.
    QVERIFY2(repository.start(fixtures.path()), qPrintable(repository.error));
}

void TestHandheldFlow::cleanupTestCase()
{
    // Stopping is checked as well, so a repository left running fails the run.
    QVERIFY2(repository.stop(), qPrintable(repository.error));
}

void TestHandheldFlow::panelShowsApplicationVersion_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<QString>("version");

    // The scenario strings go unchanged to bench.startHandheld. Without an installed application
    // the panel is expected to show "N/D".
    QTest::newRow("installed") << QStringList{"--app-version", "3.0.0-AD"} << "3.0.0-AD";
    QTest::newRow("not installed") << QStringList{"--no-app"} << "N/D";
}

// Polling finds the handheld on every tick: its picture, model and the
// installed application's version, the button enabled.
void TestHandheldFlow::panelShowsApplicationVersion()
{
    QFETCH(QStringList, scenario);
    QFETCH(QString, version);

    Bench bench(true);
    QVERIFY(bench.ready);
    QVERIFY2(bench.startHandheld(scenario), qPrintable(bench.error));
    // Created before the window so that any box raised during polling is caught; the test requires
    // none.
    BoxAnswerer boxes;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return handheldShown(w); }, 20000));
    QCOMPARE(child<QLabel>(w, "FwVersion")->text(), version);
    QCOMPARE(child<QPushButton>(w, "UpDateFirmware")->text(), QStringLiteral("AGGIORNA DISPOSITIVO"));
    QVERIFY(child<QProgressBar>(w, "progressBarFirmware")->isEnabled());
    for (const char *name : {"label_kvr7", "label_kvr8", "label_zr143", "label_Collegare", "label_CorniceCollegare"})
        QVERIFY2(child<QLabel>(w, name)->isHidden(), name);
    // Both the serial label here and the version label after unplugging are compared with H19.
    QCOMPARE(child<QLabel>(w, "SerialNumber")->text(), H19);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join('\n')));

    // Unplugged: the no-device panel.
    bench.stopHandheld();
    // Waits for the no-device panel, then checks that the update button is disabled again.
    QVERIFY(QTest::qWaitFor([&] { return child<QLabel>(w, "label_Collegare")->isVisible(); }, 20000));
    QCOMPARE(child<QLabel>(w, "FwVersion")->text(), H19);
    QVERIFY(!child<QPushButton>(w, "UpDateFirmware")->isEnabled());
}

// An installed version carrying "TI" blocks the update with a warning; polling
// repeats the connection every tick, but the warning is never stacked.
void TestHandheldFlow::tiWarningIsNotStacked()
{
    Bench bench(true);
    QVERIFY(bench.ready);
    QVERIFY2(bench.startHandheld({"--app-version", "3.0.0-TI"}), qPrintable(bench.error));
    BoxAnswerer boxes(2000); // each box stays open for four poll ticks
    MainWindow w;
    w.show();
    // Two boxes within 30 s show that polling kept raising the warning. mostOpenAtOnce of 1 then
    // shows that the second appeared only after the first was closed.
    QVERIFY(QTest::qWaitFor([&] { return boxes.seen.size() >= 2; }, 30000));
    QCOMPARE(boxes.mostOpenAtOnce, 1);
    QCOMPARE(boxes.describe().first(), Failure);
    QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
    // The warning must be parented to the main window, not shown as a free box.
    QCOMPARE(boxes.seen.first().parent, &w);
    QCOMPARE(child<QLabel>(w, "FwVersion")->text(), QStringLiteral("3.0.0-TI"));
    QVERIFY(!child<QPushButton>(w, "UpDateFirmware")->isEnabled());
    bench.stopHandheld();
    QVERIFY(QTest::qWaitFor([&] { return child<QLabel>(w, "label_Collegare")->isVisible(); }, 20000));
}

void TestHandheldFlow::update_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<QString>("radioFile"); // name of the radio firmware in the repository
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("stopped"); // the application was stopped (the handheld was touched)
    // Counted as "flash-start" entries in the handheld log. The rows show up to three runs: two
    // failures plus a success, or three failures ending in the failure box.
    QTest::addColumn<int>("flashRuns");
    QTest::addColumn<QString>("radioAfter");   // the module's version afterwards; empty: not flashed
    QTest::addColumn<QString>("versionAfter"); // installed application afterwards
    QTest::addColumn<int>("launcherStarts");
    QTest::addColumn<bool>("withoutAapt"); // ./adb/aapt missing: the package's version is unreadable

    // Trace: no app and module 02.07 against file V2.08 gives one flash to 02.08, then an install
    // and one launch.
    QTest::newRow("not installed: installs, radio 2.08 over 02.07")
        << QStringList{"--no-app", "--radio-version", "02.07"} << "RFM_V2.08.txt" << QStringList{Done} << true << 1
        << "02.08"
        << "3.1.0-AD" << 1 << false;
    QTest::newRow("equal versions: nothing touched")
        << QStringList{"--app-version", "3.1.0-AD"} << "RFM_V2.08.txt" << QStringList{NoUpdate} << false << 0 << ""
        << "3.1.0-AD" << 0 << false;
    QTest::newRow("older installed, radio file 2.1 vs module 02.10: no radio upgrade")
        << QStringList{"--app-version", "3.0.0-AD", "--radio-version", "02.10"} << "RFM_V2.1.txt" << QStringList{Done}
        << true << 0 << ""
        << "3.1.0-AD" << 1 << false;
    QTest::newRow("radio file without a version: no radio upgrade")
        << QStringList{"--app-version", "3.0.0-AD"} << "RFM.txt" << QStringList{Done} << true << 0 << ""
        << "3.1.0-AD" << 1 << false;
    QTest::newRow("radio upgrade fails twice, then succeeds")
        << QStringList{"--app-version", "3.0.0-AD", "--flash-fail", "2"} << "RFM_V2.08.txt" << QStringList{Done} << true
        << 3 << "02.08"
        << "3.1.0-AD" << 1 << false;
    QTest::newRow("radio upgrade fails three times: old application started again")
        << QStringList{"--app-version", "3.0.0-AD", "--flash-fail", "3"} << "RFM_V2.08.txt" << QStringList{Failure}
        << true << 3 << ""
        << "3.0.0-AD" << 1 << false;
    QTest::newRow("radio module VER 01: stops before uploading")
        << QStringList{"--app-version", "3.0.0-AD", "--radio-version", "01.05"} << "RFM_V2.08.txt"
        << QStringList{Failure} << true << 0 << ""
        << "3.0.0-AD" << 1 << false;
    // The radio is flashed before the refused install, so radioAfter is 02.08 while no application
    // is installed and none is launched.
    QTest::newRow("install refused: failure, not success")
        << QStringList{"--no-app", "--install-fail"} << "RFM_V2.08.txt" << QStringList{Failure} << true << 1 << "02.08"
        << "N/D" << 0 << false;
    QTest::newRow("client fails after the install went through: the installed version decides")
        << QStringList{"--app-version", "3.0.0-AD", "--drop-service", "rm '/data/local/tmp/", "--drop-ms", "0"}
        << "RFM_V2.08.txt" << QStringList{Done} << true << 1 << "02.08"
        << "3.1.0-AD" << 1 << false;
    QTest::newRow("radio firmware refused by the handheld: failure, nothing flashed")
        << QStringList{"--app-version", "3.0.0-AD", "--push-refused", "/data/RFM_Palmare.txt"} << "RFM_V2.08.txt"
        << QStringList{Failure} << true << 0 << ""
        << "3.0.0-AD" << 0 << false;
    // One hang counts as a run, so flashRuns is 2. The hang is ended by the 10 s limit set in
    // update(), and the handheld log must show one kill.
    QTest::newRow("flasher hangs once: stopped at its time limit, then flashed")
        << QStringList{"--app-version", "3.0.0-AD", "--flash-fail", "1", "--flash-failure", "hang"} << "RFM_V2.08.txt"
        << QStringList{Done} << true << 2 << "02.08"
        << "3.1.0-AD" << 1 << false;
    QTest::newRow("module keeps its version after each flash: old application started again")
        << QStringList{"--app-version", "3.0.0-AD", "--flash-no-effect"} << "RFM_V2.08.txt" << QStringList{Failure}
        << true << 3 << ""
        << "3.0.0-AD" << 1 << false;
    QTest::newRow("installed version differs from the package's: failure")
        << QStringList{"--no-app", "--installed-version", "3.0.9-AD"} << "RFM_V2.08.txt" << QStringList{Failure} << true
        << 1 << "02.08"
        << "3.0.9-AD" << 0 << false;
    // Removing aapt before the handheld starts makes the package version unreadable, which must
    // end in the no-update box with nothing pushed or stopped.
    QTest::newRow("package version unreadable: no update, nothing touched")
        << QStringList{"--app-version", "3.0.0-AD"} << "RFM_V2.08.txt" << QStringList{NoUpdate} << false << 0 << ""
        << "3.0.0-AD" << 0 << true;
}

// One press of the button with the handheld found: what the user is told, what
// reached the handheld, the progress, fw emptied and the search re-armed.
void TestHandheldFlow::update()
{
    QFETCH(QStringList, scenario);
    QFETCH(QString, radioFile);
    QFETCH(QStringList, boxes);
    QFETCH(bool, stopped);
    QFETCH(int, flashRuns);
    QFETCH(QString, radioAfter);
    QFETCH(QString, versionAfter);
    QFETCH(int, launcherStarts);
    QFETCH(bool, withoutAapt);

    // The radio file is set before the bench starts, so the repository already holds the row's
    // file when the update fetches.
    QVERIFY2(setRadioFile(radioFile), qPrintable(repository.error));
    Bench bench(true);
    QVERIFY(bench.ready);
    if (withoutAapt)
        QVERIFY(QFile::remove(bench.path(QStringLiteral("adb/aapt"))));
    QVERIFY2(bench.startHandheld(scenario), qPrintable(bench.error));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return handheldShown(w); }, 20000));
    // A hanging flasher is given up after seconds here, not minutes.
    Adb::Timeouts limits = Adb::GetIstance()->timeouts();
    limits.radioFlashMs = 10000;
    // Set after the handheld is found and before the click; only the radio flash limit is lowered,
    // the other limits stay as they were.
    Adb::GetIstance()->setTimeouts(limits);

    QProgressBar *bar = child<QProgressBar>(w, "progressBarFirmware");
    QList<int> progress;
    // Records every value the bar takes during the click. The disconnect right after it relies on
    // the update, and its boxes, finishing inside mouseClick.
    auto recording = connect(bar, &QProgressBar::valueChanged, this, [&](int v) { progress << v; });
    BoxAnswerer answerer;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    disconnect(recording);

    QCOMPARE(answerer.describe(), boxes);
    // The no-update box has no parent and is informational. Boxes after an attempt are parented to
    // the window: information for success, a warning for failure.
    if (boxes.first() == NoUpdate) {
        QCOMPARE(answerer.seen.first().parent, nullptr);
        QCOMPARE(answerer.seen.first().icon, QMessageBox::Information);
    } else {
        QCOMPARE(answerer.seen.first().parent, &w);
        QCOMPARE(answerer.seen.first().icon, boxes.first() == Done ? QMessageBox::Information : QMessageBox::Warning);
    }
    QCOMPARE(fwFiles(), QStringList());

    const QString log = bench.handheldLog().join('\n');
    // The application is force-stopped at most once per update, and only when the handheld is
    // actually touched.
    QCOMPARE(bench.countLog("force-stop com.zrorbits.solvak.ad"), stopped ? 1 : 0);
    QCOMPARE(bench.countLog("flash-start"), flashRuns);
    // A new radio version is logged only once, on the flash that took. A row with an empty
    // radioAfter expects none.
    QCOMPARE(bench.countLog("radio-version "), radioAfter.isEmpty() ? 0 : 1);
    if (!radioAfter.isEmpty())
        QVERIFY2(log.contains("radio-version " + radioAfter), qPrintable(log));
    QCOMPARE(bench.countLog(Launcher), launcherStarts);
    // A flasher stopped at its time limit is killed on the handheld.
    QCOMPARE(bench.countLog("kill Boot_BSL 1"), scenario.contains("hang") ? 1 : 0);
    if (!stopped)
        QCOMPARE(bench.countLog("push "), 0);

    // Progress: the fixed steps, the radio upgrade filling 15 to 55, then 60 to 100.
    if (boxes.first() == Done) {
        QVERIFY(progress.size() >= 5);
        // Trace with 14 values and a flash: indexes 0–6 must be 3…15, and the last five (9–13)
        // must be 55…100. mid(7, 3) then checks indexes 7–9, all within 15–55.
        QCOMPARE(progress.mid(0, 7), (QList<int>{3, 5, 7, 9, 11, 13, 15}));
        if (flashRuns > 0) {
            QCOMPARE(progress.mid(progress.size() - 5), (QList<int>{55, 60, 70, 90, 100}));
            for (int v : progress.mid(7, progress.size() - 11))
                QVERIFY2(v >= 15 && v <= 55, qPrintable(QString::number(v)));
        } else {
            // Without any flash the bar jumps from 15 straight to 60.
            QCOMPARE(progress.mid(7), (QList<int>{60, 70, 90, 100}));
        }
    }

    // The search is re-armed: the handheld is found again with what it now runs.
    QVERIFY(QTest::qWaitFor([&] { return handheldShown(w); }, 20000));
    // The version found on the re-armed search is the one the handheld now runs, which is how a
    // failed or partial update is seen.
    QCOMPARE(child<QLabel>(w, "FwVersion")->text(), versionAfter);
    // No further box may appear while the handheld is searched for again.
    QCOMPARE(answerer.seen.size(), boxes.size());
}

// A fetch that brings no package (the repository's folder is empty) ends
// through the failure exit before the handheld is touched; the download's own
// message says that the repository holds nothing for the device.
void TestHandheldFlow::missingPackageTouchesNothing()
{
    QVERIFY2(setRadioFile(QStringLiteral("RFM_V2.08.txt")), qPrintable(repository.error));
    // Only the package is removed; the radio file and loader stay, so the failure can come only
    // from the missing package.
    QVERIFY2(repository.load({"--delete-prefix", "ZR4000/APK/"}), qPrintable(repository.error));
    Bench bench(true);
    QVERIFY(bench.ready);
    QVERIFY2(bench.startHandheld({"--app-version", "3.0.0-AD"}), qPrintable(bench.error));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return handheldShown(w); }, 20000));

    BoxAnswerer answerer;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    // Here the boxes are awaited rather than taken as done when the click returns, because both
    // must be seen before checking.
    QVERIFY(QTest::qWaitFor([&] { return answerer.seen.size() >= 2; }, 20000));
    QStringList seen = answerer.describe();
    // The two boxes' order is not fixed, so they are sorted. The expected list is written in the
    // order sort() gives.
    seen.sort();
    QCOMPARE(seen, (QStringList{Failure, QStringLiteral("Info | Nessun firmware disponibile per questo dispositivo")}));
    QCOMPARE(fwFiles(), QStringList());
    QCOMPARE(bench.countLog("force-stop"), 0);
    QCOMPARE(bench.countLog("push "), 0);
    // No force-stop, push or stty shows that the flow ended before any command reached the
    // handheld.
    QCOMPARE(bench.countLog("stty"), 0);
    QVERIFY(QTest::qWaitFor([&] { return handheldShown(w); }, 20000));

    const QString apk = fixtures.filePath(QStringLiteral("ZR4000/APK/solvak-3.1.0-AD.apk"));
    // Puts the package back, so the repository again holds what initTestCase loaded.
    QVERIFY2(repository.load({"--put", "ZR4000/APK/solvak-3.1.0-AD.apk", apk}), qPrintable(repository.error));
}

QTEST_MAIN(TestHandheldFlow)
#include "tst_handheldflow.moc"
