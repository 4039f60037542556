// The service record end to end: the real main window updates virtual
// collars and the emulated handheld from the local S3 repository, and the
// history it keeps is read back; a broken history file does not stop an
// update; the "Storico" window filters and exports; the support report saved
// from the menu holds the device shown and none of the repository's keys.
#include <QtTest>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>

#include "windowprobe.h"
#include "appbench.h"
#include "diagnosticlog.h"
#include "historycsv.h"
#include "historydatabase.h"
#include "historytablemodel.h"
#include "historywindow.h"
#include "mainwindow.h"
#include "repositorysettings.h"

using namespace appbench;

namespace {

// Each of these five strings must equal one entry of BoxAnswerer::describe(), which the tests
// compare as a whole list in the order the boxes appeared. Any change to the window's wording or
// punctuation breaks these tests, down to the text after " | ".
const QString Done = QStringLiteral("Info | Aggiornamento Fatto!");
const QString NoUpdate = QStringLiteral("Aggiornamento | Nessun aggiornamento disponibile");
const QString WriteFailed = QStringLiteral("Aggiornamento | Aggiornamento non riuscito");
const QString Failure = QStringLiteral("Attenzione! | Contatta il supporto tecnico");
// The text carries an embedded newline, so the window's message must match both lines exactly,
// including the break between them.
const QString NotKept = QStringLiteral("Storico | Non è stato possibile registrare l'aggiornamento nello storico.\n"
                                       "Gli aggiornamenti funzionano, ma non vengono registrati.");
// True once the window is back on its no-device panel: the "connect" label is visible and the
// firmware label reads appbench's H19. The collar tests wait for this after a write or an unplug,
// before they bring the collar back.
bool noDevicePanel(QWidget &w)
{
    return child<QLabel>(w, "label_Collegare")->isVisible() && child<QLabel>(w, "FwVersion")->text() == H19;
}

// All three conditions must hold before a click, so that the click lands on an enabled update
// button of the ZR4000 panel rather than on a panel still filling in.
bool handheldShown(QWidget &w)
{
    return child<QLabel>(w, "label_zr4000")->isVisible()
           && child<QLabel>(w, "Modello")->text() == QLatin1String("ZR4000")
           && child<QPushButton>(w, "UpDateFirmware")->isEnabled();
}

// Searches every descendant of the window by object name. A missing action stops the whole run
// with qFatal instead of failing one test, so a renamed action is noticed at once.
QAction *menuAction(QMainWindow &w, const char *name)
{
    auto *a = w.findChild<QAction *>(QLatin1String(name));
    if (!a)
        qFatal("no action %s", name);
    return a;
}

// Each test gets a data folder of its own, read by the window it creates,
// inside `base` (a bench's temporary folder may already be gone from TMPDIR).
class DataFolder
{
public:
    // The XXXXXX template makes QTemporaryDir create a folder with a unique name under base.
    // KVR_DATA_DIR is set here, before the test builds its MainWindow, so that window reads and
    // writes its history in this folder. Nothing here unsets the variable afterwards.
    explicit DataFolder(const QString &base)
        : dir(base + QStringLiteral("/data-XXXXXX"))
    {
        qputenv("KVR_DATA_DIR", QFile::encodeName(dir.path()));
    }
    // Only builds the path; the file exists only once the window or a test writes it.
    QString history() const { return dir.filePath(QStringLiteral("history.sqlite")); }
    // Opens a fresh HistoryDatabase on each call, so it sees what the window has already written
    // to disk. A failed open gives an empty vector, which the callers' size checks then report as
    // zero rows.
    QVector<UpdateRecord> rows(int n = 100) const
    {
        HistoryDatabase db(history());
        return db.open() ? db.recent(n) : QVector<UpdateRecord>();
    }
    QTemporaryDir dir;
};

// Answers the next file dialog with `fileName`.
void answerFileDialog(const QString &fileName, bool *answered)
{
    // The timer fires on the event loop that runs while the dialog opened by the triggered action
    // is up, and looks for a visible QFileDialog among top-level widgets. If none is visible yet,
    // it schedules itself again, so it polls every 50 ms with no limit until one appears.
    QTimer::singleShot(50, [=] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(top);
            if (dialog && dialog->isVisible()) {
                dialog->selectFile(fileName);
                // QFileDialog declares accept() protected; calling it through QDialog reaches the
                // public virtual, which still dispatches to QFileDialog's own accept and takes the
                // selected name.
                static_cast<QDialog *>(dialog)->accept();
                *answered = true;
                return;
            }
        }
        answerFileDialog(fileName, answered);
    });
}

} // namespace

// The whole case shares one local repository, started in initTestCase and stopped in
// cleanupTestCase. Each test builds its own Bench, DataFolder and MainWindow, so the tests leave
// no history behind for one another.
class TestServiceRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void collarAttemptLeavesItsRow_data();
    void collarAttemptLeavesItsRow();
    void handheldAttemptLeavesItsRow_data();
    void handheldAttemptLeavesItsRow();
    void brokenHistoryDoesNotStopTheUpdate();
    void historyWindowFiltersAndExports();
    void supportReportFromTheMenu();

private:
    // Creates virtual device "dev" with micro H23KB, serial 240117 and model KVR7300; the micro
    // matches the repository folders KVR7000/H23KB. The options go last, and
    // collarAttemptLeavesItsRow relies on their last entry being the firmware version. The && runs
    // the busy_* settings only after a successful create; on false, bench.error carries the
    // message.
    bool createCollar(Bench &bench, const QStringList &options)
    {
        return bench.vdev(QStringList{"create", "KVR7000", "dev", "--micro", "H23KB", "--serial", "240117", "--model",
                                      "KVR7300", "--gsm", "--date", "OLD"}
                          + options)
               && bench.vdev({"set", "dev", "busy_erase_ms=0", "busy_program_ms=0"});
    }

    // Serves as the repository root for the whole case; each DataFolder is also made inside it.
    QTemporaryDir fixtures;
    LocalRepository repository;
};

// Two KVR7000 images, both version 5.20 date NEW micro H23KB, one under LTE and one not. In the
// collar rows, a write attempt fetches the LTE object and a refusal names the other.
void TestServiceRecord::initTestCase()
{
    QVERIFY(fixtures.isValid());
    QDir root(fixtures.path());
    for (const char *folder : {"KVR7000/H23KB/LTE", "KVR7000/H23KB"}) {
        QVERIFY(root.mkpath(QLatin1String(folder)));
        QString error;
        // kvr-vimage builds each image; the 30-second limit and the error text go straight into
        // the failure message.
        QVERIFY2(runProgram(binDir() + QStringLiteral("/kvr-vimage"),
                            {"KVR7000", root.filePath(QLatin1String(folder) + QStringLiteral("/image.bin")),
                             "--version", "5.20", "--date", "NEW", "--micro", "H23KB"},
                            nullptr, &error, 30000),
                 qPrintable(error));
    }
    // The ZR4000 tree holds one object in each of APK, BootBSL and RadioFw; the handheld rows
    // expect all three keys, in this order, joined by "; ".
    QVERIFY(root.mkpath("ZR4000/APK") && root.mkpath("ZR4000/BootBSL") && root.mkpath("ZR4000/RadioFw"));
    QVERIFY(QFile::copy(QStringLiteral(KVR_SOURCE_DIR "/tests/handheld/fixtures/solvak-3.1.0-AD.apk"),
                        root.filePath("ZR4000/APK/solvak-3.1.0-AD.apk")));
    // The literal is split after "\x7f" because a hex escape consumes every following hex digit,
    // and "E" is one; written together, the escape would swallow it.
    QVERIFY(writeFile(root.filePath("ZR4000/BootBSL/Boot_BSL"), "\x7f"
                                                                "ELF radio module loader\n"));
    QVERIFY(writeFile(root.filePath("ZR4000/RadioFw/RFM_V2.08.txt"), "RFM firmware V2.08\n:10000000\n"));
    // Everything the window fetches in this case comes from this server; a failed start reports
    // repository.error.
    QVERIFY2(repository.start(fixtures.path()), qPrintable(repository.error));
}

void TestServiceRecord::cleanupTestCase()
{
    // Stopping is checked too, so a server that will not shut down fails the case.
    QVERIFY2(repository.stop(), qPrintable(repository.error));
}

void TestServiceRecord::collarAttemptLeavesItsRow_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("fwAfter");
    QTest::addColumn<QString>("key");     // the repository object fetched
    QTest::addColumn<QString>("tooltip"); // of the panel when the collar is found again

    const QString lte = QStringLiteral("KVR7000/H23KB/LTE/image.bin");
    // Collar at 4.12 against the repository's 5.20: the image is written, and fwAfter joins the
    // image's version, date and micro as the panel shows them.
    QTest::newRow("done") << QStringList{"--fw-version", "4.12"} << "" << QStringList{Done} << "done"
                          << "write"
                          << ""
                          << "5.20 NEW H23KB" << lte << "Riuscito (4.12 OLD H23KB → 5.20 NEW H23KB)";
    // Collar already at 5.20: the check step refuses, nothing is written, fwAfter stays empty, and
    // the reason equals the box text after " | ".
    QTest::newRow("refused: not newer") << QStringList{"--fw-version", "5.20"} << "" << QStringList{NoUpdate}
                                        << "refused"
                                        << "check"
                                        << "Nessun aggiornamento disponibile"
                                        << ""
                                        << "KVR7000/H23KB/image.bin"
                                        << "Rifiutato (Nessun aggiornamento disponibile)";
    // The fault address makes the write fail. The row keeps an empty reason and fwAfter, and the
    // tooltip names only the step, as in "Fallito (write)".
    QTest::newRow("failed: write error") << QStringList{"--fw-version", "4.12"} << "fault_write_error_addr=0x08030000"
                                         << QStringList{WriteFailed} << "failed"
                                         << "write"
                                         << ""
                                         << "" << lte << "Fallito (write)";
}

// One press of the button: the row holds the collar as the panel showed it,
// the object fetched with its ETag, how the attempt ended, and the panel of
// the collar found again tells its last recorded update.
void TestServiceRecord::collarAttemptLeavesItsRow()
{
    QFETCH(QStringList, options);
    QFETCH(QString, fault);
    QFETCH(QStringList, boxes);
    QFETCH(QString, result);
    QFETCH(QString, step);
    QFETCH(QString, reason);
    QFETCH(QString, fwAfter);
    QFETCH(QString, key);
    QFETCH(QString, tooltip);

    // Built before the MainWindow so that KVR_DATA_DIR already points at this test's own folder
    // when the window starts.
    DataFolder data(fixtures.path());
    QVERIFY(data.dir.isValid());
    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createCollar(bench, options), qPrintable(bench.error));
    // The fault goes in after creation but before the window first sees the collar.
    if (!fault.isEmpty())
        QVERIFY(bench.vdev({"set", "dev", fault}));
    MainWindow w;
    w.show();
    // The data folder is new, so the panel has no recorded update to show and its tooltip must be
    // empty.
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    QCOMPARE(child<QGroupBox>(w, "Info")->toolTip(), QString());
    // Captured before the click; the row must hold the firmware exactly as the panel showed it,
    // not as the device reports it later.
    const QString fwBefore = child<QLabel>(w, "FwVersion")->text();

    BoxAnswerer answerer;
    // The boxes are compared right after the click returns, so the update and every box it raises
    // must finish within the click's handling.
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    QCOMPARE(answerer.describe(), boxes);

    // Exactly one row per press, whatever the outcome.
    const QVector<UpdateRecord> rows = data.rows();
    QCOMPARE(rows.size(), 1);
    const UpdateRecord &r = rows.first();
    QCOMPARE(UpdateRecord::resultText(r.result), result);
    QCOMPARE(r.step, step);
    QCOMPARE(r.reason, reason);
    QCOMPARE(r.deviceKind, QStringLiteral("KVR7000"));
    QCOMPARE(r.model, QStringLiteral("KVR7300"));
    QCOMPARE(r.serial, QStringLiteral("240117"));
    // Only the ending of the registration is checked; it must not be empty.
    QVERIFY2(!r.registration.isEmpty() && r.registration.endsWith(QLatin1String("40117")), qPrintable(r.registration));
    QCOMPARE(r.fwBefore, fwBefore);
    // options.last() is the version given to createCollar, e.g. "4.12", so in every row fwBefore
    // starts with "4.12 OLD".
    QVERIFY(r.fwBefore.startsWith(options.last() + QStringLiteral(" OLD")));
    QCOMPARE(r.fwAfter, fwAfter);
    QCOMPARE(r.bootBefore, child<QLabel>(w, "BootVersion")->text());
    // None of the three rows changes the boot loader, so its before and after must match.
    QCOMPARE(r.bootAfter, r.bootBefore);
    QCOMPARE(r.tableBefore, child<QLabel>(w, "TabVersion")->text());
    QCOMPARE(r.objectKey, key);
    // The ETag must be 32 lowercase hex characters.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(r.etag).hasMatch(), qPrintable(r.etag));
    QCOMPARE(r.programVersion, QStringLiteral("00.08"));
    QVERIFY(r.durationMs > 0);
    // startedAt must be in UTC and within five minutes of now.
    QVERIFY(qAbs(r.startedAt.secsTo(QDateTime::currentDateTimeUtc())) < 300);

    // Found again (restarted into its boot loader, or replugged after a failed write).
    if (result == QLatin1String("done")) {
        // After a successful write the collar drops off; dfu_mode=1 then brings it back for the
        // check below.
        QVERIFY(QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000));
        QVERIFY(bench.vdev({"set", "dev", "dfu_mode=1"}));
    } else if (result == QLatin1String("failed")) {
        // After a failed write the collar is unplugged, the fault is cleared while it is away, and
        // it is plugged back in so the next read is clean. A refusal needs no reconnect.
        QVERIFY(bench.vdev({"unplug", "dev"}));
        QVERIFY(QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000));
        QVERIFY(bench.vdev({"set", "dev", "fault_write_error_addr=none"}));
        QVERIFY(bench.vdev({"plug", "dev"}));
    }
    // A non-empty tooltip shows the panel has read this collar's history. For "done" it must end
    // with "Riuscito (4.12 OLD H23KB → 5.20 NEW H23KB)".
    QVERIFY(
        QTest::qWaitFor([&] { return identityShown(w) && !child<QGroupBox>(w, "Info")->toolTip().isEmpty(); }, 20000));
    const QString tip = child<QGroupBox>(w, "Info")->toolTip();
    QVERIFY2(tip.startsWith(QStringLiteral("Ultimo aggiornamento registrato: ")) && tip.endsWith(tooltip),
             qPrintable(tip));
    // No further box may appear while the collar is found again.
    QCOMPARE(answerer.seen.size(), boxes.size());
}

void TestServiceRecord::handheldAttemptLeavesItsRow_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("versions"); // app before, app after, radio before, radio after

    // App 3.0.0-AD is older than the APK's 3.1.0-AD, and radio 02.07 becomes 2.08, the version in
    // the RadioFw file name, written without a leading zero.
    QTest::newRow("done, radio upgraded")
        << QStringList{"--app-version", "3.0.0-AD", "--radio-version", "02.07"} << Done << "done"
        << "start application"
        << "" << QStringList{"3.0.0-AD", "3.1.0-AD", "02.07", "2.08"};
    // Same app version with no radio version given: refused at check, and both radio fields stay
    // empty.
    QTest::newRow("refused: same version")
        << QStringList{"--app-version", "3.1.0-AD"} << NoUpdate << "refused"
        << "check"
        << "Nessun aggiornamento disponibile" << QStringList{"3.1.0-AD", "3.1.0-AD", "", ""};
    // A radio module with major version 01 fails at the "radio version" step with the support box,
    // before anything is installed, so both after-fields stay empty.
    QTest::newRow("failed: radio module 01")
        << QStringList{"--app-version", "3.0.0-AD", "--radio-version", "01.05"} << Failure << "failed"
        << "radio version"
        << "radio module major version 01" << QStringList{"3.0.0-AD", "", "01.05", ""};
}

void TestServiceRecord::handheldAttemptLeavesItsRow()
{
    QFETCH(QStringList, scenario);
    QFETCH(QString, box);
    QFETCH(QString, result);
    QFETCH(QString, step);
    QFETCH(QString, reason);
    QFETCH(QStringList, versions);

    DataFolder data(fixtures.path());
    QVERIFY(data.dir.isValid());
    Bench bench(true);
    QVERIFY(bench.ready);
    // The scenario arguments set the emulated handheld's app and radio versions.
    QVERIFY2(bench.startHandheld(scenario), qPrintable(bench.error));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return handheldShown(w); }, 20000));

    BoxAnswerer answerer;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    QCOMPARE(answerer.describe(), QStringList{box});

    const QVector<UpdateRecord> rows = data.rows();
    QCOMPARE(rows.size(), 1);
    const UpdateRecord &r = rows.first();
    QCOMPARE(r.deviceKind, QStringLiteral("ZR4000"));
    QCOMPARE(r.model, QStringLiteral("ZR4000"));
    QCOMPARE(UpdateRecord::resultText(r.result), result);
    QCOMPARE(r.step, step);
    QCOMPARE(r.reason, reason);
    // The four fields are compared as one list, so a mismatch shows all of them together.
    QCOMPARE((QStringList{r.appBefore, r.appAfter, r.radioBefore, r.radioAfter}), versions);
    // Even refused and failed rows name all three objects, in the repository's order APK, BootBSL,
    // RadioFw, with one ETag for each.
    QCOMPARE(r.objectKey, QStringLiteral("ZR4000/APK/solvak-3.1.0-AD.apk; ZR4000/BootBSL/Boot_BSL; "
                                         "ZR4000/RadioFw/RFM_V2.08.txt"));
    QCOMPARE(r.etag.split(QStringLiteral("; ")).size(), 3);
}

// A history file that is no database: the update runs to its end as always,
// the window says once (after the update's own box) that it could not be
// recorded, and a second attempt says nothing more.
void TestServiceRecord::brokenHistoryDoesNotStopTheUpdate()
{
    DataFolder data(fixtures.path());
    QVERIFY(data.dir.isValid());
    // 4096 bytes of 'k' put a file at the history path that is not a database.
    QVERIFY(writeFile(data.history(), QByteArray(4096, 'k')));
    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createCollar(bench, {"--fw-version", "4.12"}), qPrintable(bench.error));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    // The unreadable history gives the panel nothing to show, so the tooltip stays empty.
    QCOMPARE(child<QGroupBox>(w, "Info")->toolTip(), QString());

    BoxAnswerer answerer;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    // The update's own box comes first; the history warning follows, with a warning icon and the
    // main window as its parent.
    QCOMPARE(answerer.describe(), (QStringList{Done, NotKept}));
    QCOMPARE(answerer.seen[1].icon, QMessageBox::Warning);
    QCOMPARE(answerer.seen[1].parent, &w);

    // The collar holds the new firmware.
    QVERIFY(QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000));
    QVERIFY(bench.vdev({"set", "dev", "dfu_mode=1"}));
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    QVERIFY2(child<QLabel>(w, "FwVersion")->text().startsWith(QLatin1String("5.20 NEW")),
             qPrintable(child<QLabel>(w, "FwVersion")->text()));

    // The second attempt adds only NoUpdate: the history warning is not repeated.
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    QCOMPARE(answerer.describe(), (QStringList{Done, NotKept, NoUpdate}));
    QFile file(data.history());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The broken file must be byte for byte as written, so the window neither replaced nor
    // repaired it.
    QCOMPARE(file.readAll(), QByteArray(4096, 'k'));
}

// The "Storico" window from the menu: newest first, narrowed by serial
// number and result, and the CSV it exports holds exactly the rows shown.
// With KVR_DOCS_SCREENSHOTS set, its picture goes to that folder.
void TestServiceRecord::historyWindowFiltersAndExports()
{
    DataFolder data(fixtures.path());
    QVERIFY(data.dir.isValid());
    {
        // The inner scope closes this database before the window opens the same file.
        HistoryDatabase db(data.history());
        QVERIFY(db.open());
        // Six rows at 300, 240, 180, 170, 60 and 10 minutes ago, so "newest first" puts the 240117
        // refusal at the top and its 300-minute success at the bottom.
        const struct {
            const char *kind, *model, *serial, *before, *after, *result, *step, *reason;
            int minutesAgo;
        } rows[] = {
            {"KVR7000", "KVR7300", "240117", "4.12 2025-10-02 H23KB", "4.20 2026-11-30 H23KB", "done", "write", "",
             300},
            {"ZR143", "ZR143", "99", "2.3 D2", "", "refused", "check", "Nessun aggiornamento disponibile", 240},
            {"KVR8000", "KVR8000H", "7", "1.5 D3 W902RQX", "", "failed", "write", "", 180},
            {"KVR8000", "KVR8000H", "7", "1.5 D3 W902RQX", "2.1 F W902RQX", "done", "write", "", 170},
            {"KVR7000", "KVR7200", "240118", "4.12 2025-10-02 H23KB", "", "interrupted", "write", "", 60},
            {"KVR7000", "KVR7300", "240117", "4.20 2026-11-30 H23KB", "", "refused", "check",
             "Nessun aggiornamento disponibile", 10},
        };
        for (const auto &row : rows) {
            UpdateRecord r;
            r.startedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * row.minutesAgo);
            r.deviceKind = QLatin1String(row.kind);
            r.model = QLatin1String(row.model);
            r.serial = QLatin1String(row.serial);
            r.fwBefore = QLatin1String(row.before);
            r.fwAfter = QLatin1String(row.after);
            // Builds a key per kind, e.g. "ZR143/H23KB/LTE/image.bin"; no check reads it back from
            // the window.
            r.objectKey = QStringLiteral("%1/H23KB/LTE/image.bin").arg(QLatin1String(row.kind));
            r.etag = QStringLiteral("5d41402abc4b2a76b9719d911017c592");
            r.result = UpdateRecord::resultFromText(QLatin1String(row.result));
            r.step = QLatin1String(row.step);
            r.reason = QLatin1String(row.reason);
            r.durationMs = 41200;
            r.programVersion = QStringLiteral("00.08");
            // Each of the six stores must return a positive value.
            QVERIFY(db.store(-1, r) > 0);
        }
    }
    Bench bench(false);
    QVERIFY(bench.ready);
    MainWindow w;
    w.show();
    QAction *action = menuAction(w, "actionStorico");
    QCOMPARE(action->text(), QStringLiteral("Storico"));
    action->trigger();
    // The history window is looked up among the main window's children after the action is
    // triggered, and must be visible.
    auto *history = w.findChild<HistoryWindow *>();
    QVERIFY(history && history->isVisible());
    QCOMPARE(history->windowTitle(), QStringLiteral("Storico aggiornamenti"));
    HistoryTableModel *model = history->model();
    QCOMPARE(model->rowCount(), 6);
    const int serialColumn = model->fieldIndex(QStringLiteral("serial"));
    const int resultColumn = model->fieldIndex(QStringLiteral("result"));
    auto cell = [&](int row, int column) { return model->index(row, column).data().toString(); };
    // Newest first, results in words.
    QCOMPARE(cell(0, resultColumn), QStringLiteral("Rifiutato"));
    QCOMPARE(cell(1, resultColumn), QStringLiteral("Interrotto"));
    QCOMPARE(cell(5, resultColumn), QStringLiteral("Riuscito"));
    QCOMPARE(model->headerData(serialColumn, Qt::Horizontal).toString(), QStringLiteral("Numero di serie"));

    // Only when KVR_DOCS_SCREENSHOTS is set; the resize and column fit make the picture show every
    // column.
    if (!qEnvironmentVariableIsEmpty("KVR_DOCS_SCREENSHOTS")) {
        history->resize(1500, 330);
        history->findChild<QTableView *>()->resizeColumnsToContents();
        QVERIFY(
            history->grab().save(QDir(qEnvironmentVariable("KVR_DOCS_SCREENSHOTS")).filePath("history-window.png")));
    }

    auto *serial = child<QLineEdit>(*history, "serialFilter");
    auto *result = child<QComboBox>(*history, "resultFilter");
    // "2401" keeps both 240117 and 240118, so a partial serial is enough to match. The SQL-looking
    // serial must match no row at all, and the last pair of empty filters brings back all six
    // rows.
    const struct {
        const char *serial;
        const char *result;
        QStringList expected; // serial and result of the rows, newest first
    } filters[] = {
        {"240117", "", {"240117 Rifiutato", "240117 Riuscito"}},
        {"2401", "", {"240117 Rifiutato", "240118 Interrotto", "240117 Riuscito"}},
        {"", "done", {"7 Riuscito", "240117 Riuscito"}},
        {"7", "failed", {"7 Fallito"}},
        {"' OR 1=1 --", "", {}},
        {"",
         "",
         {"240117 Rifiutato", "240118 Interrotto", "7 Riuscito", "7 Fallito", "99 Rifiutato", "240117 Riuscito"}},
    };
    QTemporaryDir out;
    for (const auto &f : filters) {
        serial->setText(QLatin1String(f.serial));
        // findData gives -1 for an empty result, and qMax turns that into index 0, the entry the
        // empty-result rows expect to leave every result shown.
        result->setCurrentIndex(qMax(0, result->findData(QLatin1String(f.result))));
        QStringList shown;
        for (int row = 0; row < model->rowCount(); ++row)
            shown << cell(row, serialColumn) + QLatin1Char(' ') + cell(row, resultColumn);
        QCOMPARE(shown, f.expected);

        // Exported as shown, raw values, and read back.
        const QString csv = out.filePath(QStringLiteral("export.csv"));
        QString error;
        // Each pass overwrites the same file, so what is read back is only this filter's export.
        QVERIFY2(history->exportCsv(csv, &error), qPrintable(error));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVector<UpdateRecord> exported;
        QVERIFY2(HistoryCsv::read(file.readAll(), &exported, &error), qPrintable(error));
        QStringList read;
        for (const UpdateRecord &r : exported)
            read << r.serial + QLatin1Char(' ') + HistoryTableModel::resultLabel(UpdateRecord::resultText(r.result));
        QCOMPARE(read, f.expected);
        // The first exported row must equal, field by field, the stored row with the same id. This
        // is skipped when the filter leaves nothing to export.
        if (!exported.isEmpty()) {
            HistoryDatabase db(data.history());
            QVERIFY(db.open());
            const QVector<UpdateRecord> all = db.recent(100);
            const auto match =
                std::find_if(all.begin(), all.end(), [&](const UpdateRecord &r) { return r.id == exported[0].id; });
            QVERIFY(match != all.end());
            QVERIFY(*match == exported[0]);
        }
    }
    history->close();
}

// "Salva rapporto per l'assistenza…" with a collar shown: the archive names
// the collar, the settings in use, and holds neither of the repository's keys
// (this process's KVR_S3_* point at the local repository, a real key pair).
void TestServiceRecord::supportReportFromTheMenu()
{
    // The program takes the pair out of the environment once read: ask the settings.
    const RepositorySettings settings = RepositorySettings::load();
    const QByteArray keyId = settings.accessKeyId.toUtf8();
    const QByteArray secret = settings.secretAccessKey.toUtf8();
    // Requires keys of at least 8 bytes, so finding one of them in a file is a real match rather
    // than a chance match of a short string.
    QVERIFY(keyId.size() >= 8 && secret.size() >= 8);
    DataFolder data(fixtures.path());
    QVERIFY(data.dir.isValid());
    // A log that does not know the keys, and a careless line that carries them.
    QVERIFY(DiagnosticLog::install(data.dir.path(), {}));
    // This warning writes both keys into the log, so the archive's copy of the log must mask them.
    qWarning("repository keys %s / %s", keyId.constData(), secret.constData());

    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createCollar(bench, {"--fw-version", "4.12"}), qPrintable(bench.error));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));

    const QString archive = data.dir.filePath(QStringLiteral("rapporto.tar.gz"));
    bool answered = false;
    // The answer is armed before trigger(), since the dialog opens inside trigger() and the timer
    // must already be pending.
    answerFileDialog(archive, &answered);
    BoxAnswerer answerer;
    QAction *action = menuAction(w, "actionRapportoAssistenza");
    QCOMPARE(action->text(), QStringLiteral("Salva rapporto per l'assistenza…"));
    action->trigger();
    QVERIFY(answered);
    // Waits up to 10 s for the box that confirms the save.
    QVERIFY(QTest::qWaitFor([&] { return !answerer.seen.isEmpty(); }, 10000));
    const QString said = answerer.describe().first();
    const QString prefix = QStringLiteral("Rapporto per l'assistenza | Rapporto salvato in ");
    QVERIFY2(said.startsWith(prefix), qPrintable(answerer.describe().join('\n')));
    // The file dialog may keep its own suggestion when the name is typed before its folder
    // has loaded; the box names the file that was written.
    const QString saved = said.mid(prefix.size()).section(QStringLiteral(".\n"), 0, 0);
    // Only the folder is compared, since the file name may be the dialog's own suggestion.
    QVERIFY2(QFileInfo(saved).absolutePath() == QFileInfo(archive).absolutePath(), qPrintable(saved));

    const QString out = data.dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QByteArray listing;
    QString error;
    // tar must be on the PATH; extraction is limited to 30 s.
    QVERIFY2(runProgram(QStringLiteral("tar"), {"-xzf", saved, "-C", out}, nullptr, &error, 30000), qPrintable(error));
    QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
    QMap<QString, QByteArray> files;
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Keyed by base name, so two files with one name in different subfolders would keep only
        // the last.
        files.insert(QFileInfo(f.fileName()).fileName(), f.readAll());
        // Every file, whatever its name, is searched for both keys.
        QVERIFY2(!files.last().contains(keyId), qPrintable(f.fileName()));
        QVERIFY2(!files.last().contains(secret), qPrintable(f.fileName()));
    }
    // QMap keeps its keys sorted, so this list is in alphabetical order and must name exactly
    // these five files.
    QCOMPARE(files.keys(),
             (QStringList{"device.txt", "history.csv", "kvr-quickpatch.log", "settings.txt", "versions.txt"}));
    QVERIFY2(files["device.txt"].contains("S/N: 240117\n"), files["device.txt"].constData());
    QVERIFY(files["device.txt"].contains("Modello: KVR7300\n"));
    QVERIFY(files["settings.txt"].contains("KVR_S3_ACCESS_KEY_ID = **** (set, masked)\n"));
    QVERIFY(files["settings.txt"].contains("KVR_S3_ENDPOINT = " + qgetenv("KVR_S3_ENDPOINT") + "\n"));
    QVERIFY(files["settings.txt"].contains("KVR_FLASH_TRANSPORT = virtual\n"));
    QVERIFY(files["versions.txt"].contains("KVR QuickPatch: 00.08\n"));
    // The line written at the start appears with both keys masked.
    QVERIFY(files["kvr-quickpatch.log"].contains("repository keys **** / ****"));
    DiagnosticLog::uninstall();
}

QTEST_MAIN(TestServiceRecord)
#include "tst_servicerecord.moc"
