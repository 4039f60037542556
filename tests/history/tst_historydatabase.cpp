// The update history file: rows left by each way an attempt can end, a
// crash part way through, schema migration, WAL mode, and files that cannot
// be used (corrupt, unwritable, from a newer program) never stopping the
// caller. Files are checked with Debian's sqlite3 where it is installed.
#include <QtTest>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstdlib>
#include <memory>

#include "historydatabase.h"
#include "readonlyfolder.h"
#include "updaterecorder.h"

namespace {

// The result, id and start time are left unset, and the serial can be chosen, so tests can make
// rows that match or differ on it.
UpdateRecord collar(const QString &serial = QStringLiteral("240117"))
{
    UpdateRecord r;
    r.deviceKind = QStringLiteral("KVR7000");
    r.model = QStringLiteral("KVR7300");
    r.serial = serial;
    r.registration = QStringLiteral("20230400123");
    r.fwBefore = QStringLiteral("4.12 OLD H23KB");
    r.bootBefore = QStringLiteral("1.0");
    r.bootAfter = QStringLiteral("1.0");
    r.tableBefore = QStringLiteral("7");
    r.tableAfter = QStringLiteral("7");
    return r;
}

// The row as another program sees it: a separate connection of its own.
QVariantMap rowOf(const QString &file, qint64 id)
{
    // The map stays empty when the file cannot be opened or no row has that id, so the checks see
    // empty values instead of crashing.
    QVariantMap row;
    {
        // A connection named on its own keeps this reader apart from the recorder's connection;
        // the inner scope ends before removeDatabase so that no copy of the handle is still alive
        // when the connection is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT * FROM updates WHERE id = ?"));
            q.addBindValue(id);
            if (q.exec() && q.next()) {
                for (int i = 0; i < q.record().count(); ++i)
                    row.insert(q.record().fieldName(i), q.value(i));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return row;
}

// Runs the command-line shell with one statement and returns its trimmed standard output; standard
// error is not read, so a failing statement gives an empty string, and a timeout gives a marker
// that no comparison accepts.
QString sqlite3(const QString &file, const QString &sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, sql});
    if (!p.waitForFinished(30000))
        return QStringLiteral("<sqlite3 did not finish>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool haveSqlite3()
{
    return !QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty();
}

} // namespace

class TestHistoryDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void endingsLeaveTheirRow_data();
    void endingsLeaveTheirRow();
    void crashLeavesInterruptedRow();
    void newFileIsCurrentSchemaInWalMode();
    void migratesOlderSchemaKeepingRows();
    void unusableFileNeverStopsTheCaller_data();
    void unusableFileNeverStopsTheCaller();
    void lastForAndRecent();

private:
    // One temporary directory serves the whole test object and is removed with it; init gives each
    // test its own file inside it.
    QTemporaryDir dir;
    QString file;
};

void TestHistoryDatabase::init()
{
    QVERIFY(dir.isValid());
    file = dir.filePath(QStringLiteral("%1.sqlite").arg(QTest::currentTestFunction()));
    // Data tags hold spaces and commas, so their hash is used in the file name; each data row then
    // starts from a fresh file.
    if (QTest::currentDataTag())
        file = dir.filePath(QStringLiteral("%1-%2.sqlite")
                                .arg(QTest::currentTestFunction())
                                .arg(qHash(QString::fromUtf8(QTest::currentDataTag()))));
}

void TestHistoryDatabase::endingsLeaveTheirRow_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("fwAfter");

    // The ending column picks which recorder call ends the attempt; result, step, reason and
    // fwAfter are what the stored row must then hold.
    QTest::newRow("done") << "done"
                          << "done"
                          << "write"
                          << ""
                          << "4.20 2026-11-30 H23KB";
    QTest::newRow("refused") << "refused"
                             << "refused"
                             << "check"
                             << "Nessun aggiornamento disponibile"
                             << "";
    QTest::newRow("failed at the write") << "failed"
                                         << "failed"
                                         << "write"
                                         << ""
                                         << "";
    // Goes to failed() like the row above, but the attempt stops at fetch and a reason is given.
    QTest::newRow("failed, with what") << "failed-why"
                                       << "failed"
                                       << "fetch"
                                       << "nothing fetched from KVR7000/H23KB"
                                       << "";
}

// begin, steps and one ending: the row holds the identity, the repository
// object, the result with its step and reason, the duration and the program
// version, as read back by a separate connection.
void TestHistoryDatabase::endingsLeaveTheirRow()
{
    QFETCH(QString, ending);
    QFETCH(QString, result);
    QFETCH(QString, step);
    QFETCH(QString, reason);
    QFETCH(QString, fwAfter);

    UpdateRecorder recorder(QStringLiteral("00.08"), file);
    // For a usable file the spy must stay at zero.
    QSignalSpy notKept(&recorder, &UpdateRecorder::recordNotKept);
    recorder.begin(collar());
    // begin has already stored the row: it has an id and reads back as interrupted before any
    // ending, which is what lets a crash leave a row behind.
    const qint64 id = recorder.record().id;
    QVERIFY(id > 0);
    QCOMPARE(rowOf(file, id).value("result").toString(), QStringLiteral("interrupted"));

    recorder.step(QStringLiteral("fetch"));
    recorder.fetched(QStringLiteral("KVR7000/H23KB/LTE/image.bin"), QStringLiteral("0123abcd"));
    // The last step reached equals the expected step: for example the refused row calls fetch then
    // check and stops, so the stored step is check.
    if (step != QLatin1String("fetch"))
        recorder.step(QStringLiteral("check"));
    if (step == QLatin1String("write"))
        recorder.step(QStringLiteral("write"));
    // Waiting 20 ms gives the duration a lower bound, checked against duration_ms below.
    QTest::qWait(20);
    if (ending == QLatin1String("done")) {
        // record() is changed in place, so the version after the update is stored by done().
        recorder.record().fwAfter = fwAfter;
        recorder.done();
    } else if (ending == QLatin1String("refused")) {
        recorder.refused(reason);
    } else {
        recorder.failed(reason);
    }
    QVERIFY(!recorder.isOpen());
    // A second ending changes nothing.
    recorder.failed(QStringLiteral("late"));

    // Reading through a separate connection proves that the ending reached the file and is not
    // held only by the recorder.
    const QVariantMap row = rowOf(file, id);
    QCOMPARE(row.value("result").toString(), result);
    QCOMPARE(row.value("step").toString(), step);
    QCOMPARE(row.value("reason").toString(), reason);
    QCOMPARE(row.value("fw_before").toString(), QStringLiteral("4.12 OLD H23KB"));
    QCOMPARE(row.value("fw_after").toString(), fwAfter);
    QCOMPARE(row.value("serial").toString(), QStringLiteral("240117"));
    QCOMPARE(row.value("registration").toString(), QStringLiteral("20230400123"));
    QCOMPARE(row.value("object_key").toString(), QStringLiteral("KVR7000/H23KB/LTE/image.bin"));
    QCOMPARE(row.value("etag").toString(), QStringLiteral("0123abcd"));
    QCOMPARE(row.value("program_version").toString(), QStringLiteral("00.08"));
    QVERIFY2(row.value("duration_ms").toLongLong() >= 20, qPrintable(row.value("duration_ms").toString()));
    const QDateTime started = QDateTime::fromString(row.value("started_at").toString(), Qt::ISODateWithMs);
    QVERIFY(started.isValid());
    QVERIFY(qAbs(started.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    QCOMPARE(notKept.count(), 0);

    // One attempt, one row.
    QCOMPARE(recorder.database()->recent(10).size(), 1);
}

// A program that dies part way through an update: the row written at the
// start stays, "interrupted" at the step it had reached.
void TestHistoryDatabase::crashLeavesInterruptedRow()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVR_HISTORY_CRASH_FILE"), file);
    child.setProcessEnvironment(env);
    // Starts this same executable again; main sees the variable and runs crashChild instead of the
    // tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    // abort() is a crash on Linux; on Windows the C runtime ends the program with status 3.
    QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() == 3,
             qPrintable(QStringLiteral("exit status %1, code %2").arg(child.exitStatus()).arg(child.exitCode())));

    HistoryDatabase history(file);
    QVERIFY2(history.open(), qPrintable(history.error()));
    const QVector<UpdateRecord> rows = history.recent(10);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].result, UpdateRecord::Interrupted);
    // The step is write, so each step() call is stored when it is made, not only at the ending.
    QCOMPARE(rows[0].step, QStringLiteral("write"));
    QCOMPARE(rows[0].serial, QStringLiteral("240117"));
    QCOMPARE(rows[0].fwBefore, QStringLiteral("4.12 OLD H23KB"));
}

void TestHistoryDatabase::newFileIsCurrentSchemaInWalMode()
{
    {
        // The scope closes the database before the shell inspects the file.
        HistoryDatabase history(file);
        QVERIFY2(history.open(), qPrintable(history.error()));
        QVERIFY(!history.sqliteVersion().isEmpty());
        // Storing with -1 adds a new row and returns its positive id.
        QVERIFY(history.store(-1, collar()) > 0);
    }
    if (!haveSqlite3())
        QSKIP("sqlite3 is not installed");
    QCOMPARE(sqlite3(file, QStringLiteral("PRAGMA user_version")), QString::number(HistoryDatabase::SchemaVersion));
    QCOMPARE(sqlite3(file, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    QCOMPARE(sqlite3(file, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    // A record stored with no result set reads back as interrupted.
    QCOMPARE(sqlite3(file, QStringLiteral("SELECT serial, result FROM updates")), QStringLiteral("240117|interrupted"));
}

// A history of schema 1 (no registration, radio or application columns):
// opened, it is brought to the current schema in place, its rows kept, and
// new rows carry the new columns.
void TestHistoryDatabase::migratesOlderSchemaKeepingRows()
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Creates a schema 1 table by hand, puts one finished row in it and marks the file as
        // version 1.
        for (const char *sql :
             {"CREATE TABLE updates (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT NOT NULL,"
              " device_kind TEXT NOT NULL DEFAULT '', model TEXT NOT NULL DEFAULT '', serial TEXT NOT NULL DEFAULT '',"
              " fw_before TEXT NOT NULL DEFAULT '', fw_after TEXT NOT NULL DEFAULT '',"
              " boot_before TEXT NOT NULL DEFAULT '', boot_after TEXT NOT NULL DEFAULT '',"
              " table_before TEXT NOT NULL DEFAULT '', table_after TEXT NOT NULL DEFAULT '',"
              " object_key TEXT NOT NULL DEFAULT '', etag TEXT NOT NULL DEFAULT '',"
              " result TEXT NOT NULL DEFAULT 'interrupted', step TEXT NOT NULL DEFAULT '',"
              " reason TEXT NOT NULL DEFAULT '', duration_ms INTEGER NOT NULL DEFAULT 0,"
              " program_version TEXT NOT NULL DEFAULT '')",
              "INSERT INTO updates (started_at, device_kind, model, serial, fw_before, fw_after, result, step,"
              " duration_ms, program_version) VALUES ('2025-03-01T10:00:00.000Z', 'ZR143', 'ZR143', '99',"
              " '2.3 D2', '3.1 F', 'done', 'write', 41000, '00.07')",
              "PRAGMA user_version = 1"})
            QVERIFY2(q.exec(QLatin1String(sql)), qPrintable(q.lastError().text()));
        db.close();
    }
    // The hand-made connection is closed and removed before HistoryDatabase opens the same file,
    // so the migration runs against a file no other connection holds.
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    HistoryDatabase history(file);
    // Opening a file at version 1 migrates it in place before returning.
    QVERIFY2(history.open(), qPrintable(history.error()));
    UpdateRecord handheld;
    handheld.deviceKind = QStringLiteral("ZR4000");
    handheld.appBefore = QStringLiteral("3.0.0-AD");
    handheld.appAfter = QStringLiteral("3.2.0-AD");
    handheld.radioBefore = QStringLiteral("02.07");
    handheld.radioAfter = QStringLiteral("2.08");
    handheld.result = UpdateRecord::Done;
    QVERIFY2(history.store(-1, handheld) > 0, qPrintable(history.error()));

    const QVector<UpdateRecord> rows = history.recent(10);
    QCOMPARE(rows.size(), 2);
    // recent() returns the newest first, so the schema 1 row is second and the new handheld row
    // first.
    QCOMPARE(rows[1].serial, QStringLiteral("99"));
    QCOMPARE(rows[1].fwAfter, QStringLiteral("3.1 F"));
    QCOMPARE(rows[1].result, UpdateRecord::Done);
    QCOMPARE(rows[1].durationMs, 41000);
    // The stored text with a trailing Z parses back as a UTC time.
    QCOMPARE(rows[1].startedAt, QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
    // A column added by the migration reads as empty for the old row.
    QCOMPARE(rows[1].registration, QString());
    QCOMPARE(rows[0].appAfter, QStringLiteral("3.2.0-AD"));
    QCOMPARE(rows[0].radioBefore, QStringLiteral("02.07"));
    UpdateRecord last;
    QVERIFY(history.lastFor(QStringLiteral("ZR143"), QStringLiteral("99"), &last));
    QCOMPARE(last.programVersion, QStringLiteral("00.07"));

    if (haveSqlite3()) {
        // The migration also raises user_version and switches the journal to WAL.
        QCOMPARE(sqlite3(file, QStringLiteral("PRAGMA user_version")), QString::number(HistoryDatabase::SchemaVersion));
        QCOMPARE(sqlite3(file, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    }
}

void TestHistoryDatabase::unusableFileNeverStopsTheCaller_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("table page damaged") << "damaged";
    QTest::newRow("folder not writable") << "readonly-folder";
    QTest::newRow("folder is a file") << "file-as-folder";
    QTest::newRow("newer schema") << "newer";
}

// Whatever is wrong with the file, the calls return, every one of them, the
// attempt goes on, recordNotKept is said once, and the file is not touched.
void TestHistoryDatabase::unusableFileNeverStopsTheCaller()
{
    QFETCH(QString, kind);
    QString target = file;
    QByteArray before;
    // The read-only folder object is kept until the end of the test.
    std::unique_ptr<ReadOnlyFolder> locked;
    if (kind == QLatin1String("garbage")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first byte is zero and the rest follow a pattern from each byte's index, so the file
        // cannot start with the SQLite header.
        QByteArray junk(8192, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919) % 251);
        f.write(junk);
    } else if (kind == QLatin1String("damaged")) {
        {
            HistoryDatabase good(file);
            QVERIFY(good.open());
            // Fifty rows make the file span several pages; the size check below relies on
            // 4096-byte pages.
            for (int i = 0; i < 50; ++i)
                QVERIFY(good.store(-1, collar(QString::number(i))) > 0);
        }
        // The last connection has folded the WAL into the file. Its second
        // page, the root of the table, is overwritten.
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.size() >= 3 * 4096);
        f.seek(4096);
        f.write(QByteArray(4096, char(0x5A)));
    } else if (kind == QLatin1String("readonly-folder")) {
        const QString folder = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        locked = std::make_unique<ReadOnlyFolder>(folder);
        if (!locked->refusesChanges())
            QSKIP("a read-only folder does not keep this user from writing in it");
        target = folder + QStringLiteral("/history.sqlite");
    } else if (kind == QLatin1String("file-as-folder")) {
        // A plain file stands where the folder should be, so no file can be created under it.
        const QString notFolder = dir.filePath(QStringLiteral("plain-file"));
        QFile f(notFolder);
        QVERIFY(f.open(QIODevice::WriteOnly));
        target = notFolder + QStringLiteral("/history.sqlite");
    } else {
        {
            HistoryDatabase current(file);
            QVERIFY(current.open());
            QSqlQuery q(current.database());
            // A schema version above the current one must be refused; a downgrade would damage
            // data the newer program expects.
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(HistoryDatabase::SchemaVersion + 1)));
        }
    }
    // The bytes are kept to compare afterwards; in the folder cases the target does not exist,
    // before stays empty and the check at the end is skipped.
    QFile existing(target);
    if (existing.open(QIODevice::ReadOnly))
        before = existing.readAll();
    existing.close();

    UpdateRecorder recorder(QStringLiteral("00.08"), target);
    QSignalSpy notKept(&recorder, &UpdateRecorder::recordNotKept);
    // Two attempts: begin, step and done return and isOpen changes as usual even though nothing
    // can be stored.
    for (int attempt = 0; attempt < 2; ++attempt) {
        recorder.begin(collar());
        QVERIFY(recorder.isOpen());
        recorder.step(QStringLiteral("write"));
        recorder.record().fwAfter = QStringLiteral("4.20");
        recorder.done();
        QVERIFY(!recorder.isOpen());
    }
    // Both attempts fail to be kept, but the notice is sent only once.
    QCOMPARE(notKept.count(), 1);
    QVERIFY(!recorder.kept());
    QVERIFY(!recorder.database()->error().isEmpty());
    UpdateRecord last;
    QVERIFY(!recorder.database()->lastFor(QStringLiteral("KVR7000"), QStringLiteral("240117"), &last));

    QFile after(target);
    // The file must be unchanged byte for byte: opening it did not repair, migrate or truncate it.
    if (after.open(QIODevice::ReadOnly))
        QCOMPARE(after.readAll(), before);
}

void TestHistoryDatabase::lastForAndRecent()
{
    HistoryDatabase history(file);
    QVERIFY(history.open());
    UpdateRecord a = collar(QStringLiteral("1"));
    a.result = UpdateRecord::Failed;
    UpdateRecord b = collar(QStringLiteral("1"));
    b.result = UpdateRecord::Done;
    // other is stored after b and has no result set, so lastFor returning Done for serial 1 shows
    // the serial is matched exactly and not as a prefix.
    UpdateRecord other = collar(QStringLiteral("11"));
    UpdateRecord tracker = collar(QStringLiteral("1"));
    // Same serial but a different device kind, so lastFor must match on both.
    tracker.deviceKind = QStringLiteral("ZR143");
    for (const UpdateRecord &r : {a, b, other, tracker})
        QVERIFY(history.store(-1, r) > 0);

    UpdateRecord last;
    // Two rows match this kind and serial; the later one, b, is returned.
    QVERIFY(history.lastFor(QStringLiteral("KVR7000"), QStringLiteral("1"), &last));
    QCOMPARE(last.result, UpdateRecord::Done);
    QVERIFY(!history.lastFor(QStringLiteral("KVR8000"), QStringLiteral("1"), &last));
    QVERIFY(!history.lastFor(QStringLiteral("KVR7000"), QStringLiteral("2"), &last));

    // Newest first: tracker, other, then b, which is why the third row is Done.
    const QVector<UpdateRecord> recent = history.recent(3);
    QCOMPARE(recent.size(), 3);
    QCOMPARE(recent[0].deviceKind, QStringLiteral("ZR143"));
    QCOMPARE(recent[2].result, UpdateRecord::Done);
}

// Run as a child by crashLeavesInterruptedRow: begins an attempt, reaches the
// write and dies without ending it.
static int crashChild(const QString &file)
{
    UpdateRecorder recorder(QStringLiteral("00.08"), file);
    recorder.begin(collar());
    recorder.step(QStringLiteral("fetch"));
    recorder.step(QStringLiteral("write"));
    // Ends the process with no ending call, so the row keeps the interrupted result and the write
    // step.
    std::abort();
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString crashFile = qEnvironmentVariable("KVR_HISTORY_CRASH_FILE");
    if (!crashFile.isEmpty())
        return crashChild(crashFile);
    TestHistoryDatabase test;
    // A hand-written main instead of QTEST_GUILESS_MAIN lets the child branch run before any test
    // does.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_historydatabase.moc"
