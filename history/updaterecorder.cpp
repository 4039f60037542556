/*
 * Follows one update attempt at a time in mRecord and mirrors it to the HistoryDatabase. begin()
 * inserts a row at once, step() updates that row, fetched() only collects keys in memory, and
 * finish() (reached through done, refused or failed) writes the whole record. mOpen gates every
 * call, so calls outside a begin()..finish() span do nothing. Database failures only reach
 * notKept(), which emits recordNotKept at most once per recorder.
 */
#include "updaterecorder.h"

#include "historydatabase.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

UpdateRecorder::UpdateRecorder(const QString &programVersion, const QString &fileName, QObject *parent)
    : QObject(parent)
    , mDatabase(new HistoryDatabase(fileName.isEmpty() ? HistoryDatabase::defaultFileName() : fileName))
{
    // Held in mRecord from the start; begin() replaces the record but carries this one value over.
    mRecord.programVersion = programVersion;
}

UpdateRecorder::~UpdateRecorder() = default;

HistoryDatabase *UpdateRecorder::database()
{
    return mDatabase.data();
}

void UpdateRecorder::notKept()
{
    if (mNotKeptSaid)
        return;
    mNotKeptSaid = true;
    emit recordNotKept(mDatabase->error());
}

void UpdateRecorder::begin(const UpdateRecord &identity)
{
    // The open attempt is stored as failed first, so its row gets a result before mRecord is
    // overwritten.
    if (mOpen)
        failed(QStringLiteral("a new attempt began"));
    const QString programVersion = mRecord.programVersion;
    mRecord = identity;
    // Reset so the new attempt can never write over the previous attempt's row.
    mRecord.id = -1;
    mRecord.programVersion = programVersion;
    mRecord.startedAt = QDateTime::currentDateTimeUtc();
    mRecord.result = UpdateRecord::Interrupted;
    mRecord.step = QStringLiteral("start");
    mClock.start();
    mOpen = true;
    // If the insert fails, id stays -1. step() then skips the database, and finish() passes -1 so
    // store() adds a new row.
    mRecord.id = mDatabase->insertStarted(mRecord);
    if (mRecord.id < 0)
        notKept();
    qCInfo(lcHistory).noquote() << "update of" << mRecord.deviceKind << mRecord.model << "serial" << mRecord.serial
                                << "begins";
}

void UpdateRecorder::step(const QString &name)
{
    if (!mOpen)
        return;
    mRecord.step = name;
    qCDebug(lcHistory).noquote() << "step" << name;
    // The row tells how far an attempt got, also when the program dies.
    if (mRecord.id >= 0 && !mDatabase->storeStep(mRecord.id, name))
        notKept();
}

void UpdateRecorder::fetched(const QString &objectKey, const QString &etag)
{
    // An empty key is dropped without a separator, which keeps objectKey and etag in step.
    if (!mOpen || objectKey.isEmpty())
        return;
    const QLatin1String separator("; ");
    if (!mRecord.objectKey.isEmpty()) {
        mRecord.objectKey += separator;
        mRecord.etag += separator;
    }
    mRecord.objectKey += objectKey;
    mRecord.etag += etag;
}

void UpdateRecorder::done()
{
    finish(UpdateRecord::Done, QString());
}

void UpdateRecorder::refused(const QString &why)
{
    finish(UpdateRecord::Refused, why);
}

void UpdateRecorder::failed(const QString &what)
{
    finish(UpdateRecord::Failed, what);
}

void UpdateRecorder::finish(UpdateRecord::Result result, const QString &reason)
{
    if (!mOpen)
        return;
    // Cleared first, so a second done(), refused() or failed() returns at once.
    mOpen = false;
    mRecord.result = result;
    mRecord.reason = reason;
    mRecord.durationMs = mClock.elapsed();
    const qint64 id = mDatabase->store(mRecord.id, mRecord);
    if (id < 0)
        notKept();
    else
        mRecord.id = id;
    qCInfo(lcHistory).noquote() << "update of" << mRecord.deviceKind << "serial" << mRecord.serial
                                << "ended:" << UpdateRecord::resultText(result) << "at" << mRecord.step << reason;
}
