#ifndef HISTORYDATABASE_H
#define HISTORYDATABASE_H

#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include "updaterecord.h"

class QSqlRecord;

// The update history: one SQLite file (table "updates", one row per update
// attempt), opened in WAL mode and brought to the current schema on open. The
// schema version is SQLite's user_version; each step up is one transaction.
// A file of a newer schema than this program knows is left alone and not
// written. Every call reports failure through its result and error(); none
// throws or shows anything.
class HistoryDatabase
{
public:
    static constexpr int SchemaVersion = 2;

    explicit HistoryDatabase(const QString &fileName);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    // "history.sqlite" in the per-user data folder.
    static QString defaultFileName();

    // Opens (creating the file when missing), sets WAL mode and migrates.
    // Calling it again after a success does nothing; after a failure it tries
    // again.
    bool open();
    bool isOpen() const { return mOpen; }
    QString fileName() const { return mFileName; }
    QString error() const { return mError; }
    // The connection, for views over the table. Valid while this object lives.
    QSqlDatabase database() const;

    // Stores the start of an attempt: the record as given, with the result
    // "interrupted". Returns the new row's id, or -1.
    qint64 insertStarted(const UpdateRecord &record);
    // Stores the whole record over row `id` in one transaction (a new row
    // when `id` is -1 or gone). Returns the row's id, or -1.
    qint64 store(qint64 id, const UpdateRecord &record); // no start time: now
    // Notes the step an attempt has reached on its row.
    bool storeStep(qint64 id, const QString &step);

    // The newest attempt on this device; false when there is none (or on error).
    bool lastFor(const QString &deviceKind, const QString &serial, UpdateRecord *out);
    // The newest `count` attempts, newest first.
    QVector<UpdateRecord> recent(int count);
    // The SQLite library's version text; empty when not open.
    QString sqliteVersion();

    static UpdateRecord fromSqlRecord(const QSqlRecord &row);

private:
    bool fail(const QString &what, const QString &detail);
    bool exec(const QString &sql);
    bool migrate();

    QString mFileName;
    QString mConnection;
    QString mError;
    bool mOpen = false;
};

#endif // HISTORYDATABASE_H
