#include "historydatabase.h"

#include "datafolder.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

Q_LOGGING_CATEGORY(lcHistory, "kvr.history")

namespace {

// Each entry brings the schema from its index to the next version.
const char *const migrations[] = {
    // 0 -> 1: the collar and tracker attempts.
    "CREATE TABLE updates ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " started_at TEXT NOT NULL,"
    " device_kind TEXT NOT NULL DEFAULT '',"
    " model TEXT NOT NULL DEFAULT '',"
    " serial TEXT NOT NULL DEFAULT '',"
    " fw_before TEXT NOT NULL DEFAULT '', fw_after TEXT NOT NULL DEFAULT '',"
    " boot_before TEXT NOT NULL DEFAULT '', boot_after TEXT NOT NULL DEFAULT '',"
    " table_before TEXT NOT NULL DEFAULT '', table_after TEXT NOT NULL DEFAULT '',"
    " object_key TEXT NOT NULL DEFAULT '', etag TEXT NOT NULL DEFAULT '',"
    " result TEXT NOT NULL DEFAULT 'interrupted',"
    " step TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '',"
    " duration_ms INTEGER NOT NULL DEFAULT 0,"
    " program_version TEXT NOT NULL DEFAULT '')",
    // 1 -> 2: the handheld's application and radio versions, the collar's
    // registration, and the look-up of a device's last attempt.
    "ALTER TABLE updates ADD COLUMN registration TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE updates ADD COLUMN radio_before TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE updates ADD COLUMN radio_after TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE updates ADD COLUMN app_before TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE updates ADD COLUMN app_after TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX updates_device ON updates (device_kind, serial, id)",
};
// A new schema version needs a new entry here, or the build stops. Entries are split at ';', so
// their statements must not contain one.
static_assert(sizeof migrations / sizeof migrations[0] == HistoryDatabase::SchemaVersion,
              "one migration per schema version");

QStringList writableColumns()
{
    // id is left out because SQLite assigns it and it is the key in WHERE id = :id.
    QStringList names = UpdateRecord::columns();
    names.removeOne(QStringLiteral("id"));
    return names;
}

} // namespace

// The object's address in hex keeps two live objects from sharing a Qt connection, for example
// "kvr-history-1a2b".
HistoryDatabase::HistoryDatabase(const QString &fileName)
    : mFileName(fileName)
    , mConnection(QStringLiteral("kvr-history-%1").arg(quintptr(this), 0, 16))
{}

HistoryDatabase::~HistoryDatabase()
{
    if (QSqlDatabase::contains(mConnection)) {
        // The temporary handle is destroyed before removeDatabase, so no handle is still in use
        // when the connection is removed.
        QSqlDatabase::database(mConnection, false).close();
        QSqlDatabase::removeDatabase(mConnection);
    }
}

QString HistoryDatabase::defaultFileName()
{
    return QDir(DataFolder::path()).filePath(QStringLiteral("history.sqlite"));
}

QSqlDatabase HistoryDatabase::database() const
{
    // false: fetching the handle never opens it; only open() does that.
    return QSqlDatabase::database(mConnection, false);
}

bool HistoryDatabase::fail(const QString &what, const QString &detail)
{
    mError = what + QStringLiteral(": ") + detail;
    qCWarning(lcHistory).noquote() << "history" << mFileName << ":" << mError;
    return false;
}

bool HistoryDatabase::exec(const QString &sql)
{
    QSqlQuery q(database());
    if (!q.exec(sql))
        return fail(sql.section(QLatin1Char(' '), 0, 2), q.lastError().text());
    return true;
}

bool HistoryDatabase::open()
{
    // After a failed open, mOpen stays false, so the next call tries again.
    if (mOpen)
        return true;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("open"), QStringLiteral("the SQLite driver of Qt SQL is not installed"));
    const QFileInfo file(mFileName);
    if (!QDir().mkpath(file.absolutePath()))
        return fail(QStringLiteral("open"), QStringLiteral("cannot create the folder ") + file.absolutePath());

    // Reuses a connection registered by an earlier attempt that failed.
    QSqlDatabase db = QSqlDatabase::contains(mConnection)
                          ? QSqlDatabase::database(mConnection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), mConnection);
    db.setDatabaseName(mFileName);
    // Waits up to 3000 ms for a lock held by another connection before a statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000"));
    if (!db.open())
        return fail(QStringLiteral("open"), db.lastError().text());

    // WAL: readers (the history window, another program reading the file)
    // never block the writer, and a crash leaves the last commit intact.
    QSqlQuery mode(db);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !mode.next()) {
        fail(QStringLiteral("journal mode"), mode.lastError().text());
        db.close();
        return false;
    }
    if (mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        qCWarning(lcHistory) << "history" << mFileName << "is in journal mode" << mode.value(0).toString();
    // Releases the statement before the migration opens its transactions.
    mode.finish();

    if (!migrate()) {
        db.close();
        return false;
    }
    mOpen = true;
    mError.clear();
    return true;
}

bool HistoryDatabase::migrate()
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    // A new file reports user_version 0, so it runs every migration.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return fail(QStringLiteral("schema version"), q.lastError().text());
    const int version = q.value(0).toInt();
    q.finish();
    // A file written by a newer program is refused rather than written in a layout this code does
    // not know.
    if (version > SchemaVersion)
        return fail(QStringLiteral("schema"),
                    QStringLiteral("version %1 is newer than this program's %2").arg(version).arg(SchemaVersion));

    // Each step commits on its own. Example: a file at version 1 runs only migrations[1], then
    // sets user_version to 2. A failure rolls back only that step.
    for (int v = version; v < SchemaVersion; ++v) {
        if (!db.transaction())
            return fail(QStringLiteral("migration"), db.lastError().text());
        // Each statement runs separately, because the Qt SQLite driver runs only one statement per
        // exec.
        const QStringList statements = QString::fromLatin1(migrations[v]).split(QLatin1Char(';'));
        bool ok = true;
        for (const QString &statement : statements)
            ok = ok && exec(statement);
        ok = ok && exec(QStringLiteral("PRAGMA user_version = %1").arg(v + 1));
        if (!ok || !db.commit()) {
            // Only a commit failure still needs recording here.
            if (ok)
                fail(QStringLiteral("migration"), db.lastError().text());
            db.rollback();
            return false;
        }
        qCInfo(lcHistory) << "history" << mFileName << "schema" << v << "->" << v + 1;
    }
    return true;
}

qint64 HistoryDatabase::insertStarted(const UpdateRecord &record)
{
    UpdateRecord started = record;
    // The row starts as interrupted, so a run that ends before its final store leaves it marked
    // that way.
    started.result = UpdateRecord::Interrupted;
    return store(-1, started);
}

qint64 HistoryDatabase::store(qint64 id, const UpdateRecord &record)
{
    if (!open())
        return -1;
    // A missing start time is stamped with the current UTC time. The copy is then valid, so the
    // recursion ends after one level.
    if (!record.startedAt.isValid()) {
        UpdateRecord stamped = record;
        stamped.startedAt = QDateTime::currentDateTimeUtc();
        return store(id, stamped);
    }
    QSqlDatabase db = database();
    const QStringList names = writableColumns();
    if (!db.transaction()) {
        fail(QStringLiteral("store"), db.lastError().text());
        return -1;
    }

    qint64 rowId = id;
    bool ok = true;
    // If no row has this id, rowId becomes -1 and a new row is inserted instead. Example:
    // store(42, r) with no row 42 returns the new id.
    if (id >= 0) {
        QStringList assignments;
        for (const QString &n : names)
            assignments << n + QStringLiteral(" = :") + n;
        QSqlQuery update(db);
        ok = update.prepare(
            QStringLiteral("UPDATE updates SET %1 WHERE id = :id").arg(assignments.join(QLatin1String(", "))));
        for (const QString &n : names)
            update.bindValue(QLatin1Char(':') + n, record.value(n));
        update.bindValue(QStringLiteral(":id"), id);
        ok = ok && update.exec();
        if (!ok)
            fail(QStringLiteral("update"), update.lastError().text());
        else if (update.numRowsAffected() < 1)
            rowId = -1;
    }
    if (ok && rowId < 0) {
        QSqlQuery insert(db);
        // Example: columns a and b give INSERT INTO updates (a, b) VALUES (:a, :b).
        ok = insert.prepare(QStringLiteral("INSERT INTO updates (%1) VALUES (:%2)")
                                .arg(names.join(QLatin1String(", ")), names.join(QLatin1String(", :"))));
        for (const QString &n : names)
            insert.bindValue(QLatin1Char(':') + n, record.value(n));
        ok = ok && insert.exec();
        if (ok)
            rowId = insert.lastInsertId().toLongLong();
        else
            fail(QStringLiteral("insert"), insert.lastError().text());
    }
    // Any failure rolls the whole write back and returns -1, so no row is left half-updated.
    if (!ok || !db.commit()) {
        if (ok)
            fail(QStringLiteral("commit"), db.lastError().text());
        db.rollback();
        return -1;
    }
    return rowId;
}

bool HistoryDatabase::storeStep(qint64 id, const QString &step)
{
    // A negative id, as returned by a failed insert, is refused without setting mError.
    if (id < 0 || !open())
        return false;
    QSqlQuery q(database());
    // Touches only the step column, as a single statement outside any explicit transaction.
    q.prepare(QStringLiteral("UPDATE updates SET step = ? WHERE id = ?"));
    q.addBindValue(step);
    q.addBindValue(id);
    if (!q.exec())
        return fail(QStringLiteral("step"), q.lastError().text());
    return true;
}

UpdateRecord HistoryDatabase::fromSqlRecord(const QSqlRecord &row)
{
    UpdateRecord r;
    // Fields are matched by column name, so the order of SELECT * does not matter.
    for (int i = 0; i < row.count(); ++i)
        r.setValue(row.fieldName(i), row.value(i));
    return r;
}

bool HistoryDatabase::lastFor(const QString &deviceKind, const QString &serial, UpdateRecord *out)
{
    if (!open())
        return false;
    QSqlQuery q(database());
    // The highest id is the latest attempt. The filter and order match the updates_device index
    // created in migration 2.
    q.prepare(QStringLiteral("SELECT * FROM updates WHERE device_kind = ? AND serial = ? ORDER BY id DESC LIMIT 1"));
    q.addBindValue(deviceKind);
    q.addBindValue(serial);
    if (!q.exec())
        return fail(QStringLiteral("look-up"), q.lastError().text());
    // No attempt for this device: returns false, and both *out and mError are left unchanged.
    if (!q.next())
        return false;
    *out = fromSqlRecord(q.record());
    return true;
}

QVector<UpdateRecord> HistoryDatabase::recent(int count)
{
    QVector<UpdateRecord> rows;
    if (!open())
        return rows;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT * FROM updates ORDER BY id DESC LIMIT ?"));
    // SQLite reads a negative LIMIT as no limit.
    q.addBindValue(count);
    if (!q.exec()) {
        fail(QStringLiteral("read"), q.lastError().text());
        return rows;
    }
    while (q.next())
        rows.append(fromSqlRecord(q.record()));
    return rows;
}

// The version of the SQLite library behind the driver. It is empty when open() or the query fails.
QString HistoryDatabase::sqliteVersion()
{
    if (!open())
        return QString();
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("SELECT sqlite_version()")) || !q.next())
        return QString();
    return q.value(0).toString();
}
