#ifndef UPDATERECORDER_H
#define UPDATERECORDER_H

#include <QElapsedTimer>
#include <QObject>
#include <QScopedPointer>
#include <QString>

#include "updaterecord.h"

class HistoryDatabase;

// Keeps the record of the update attempts of one program run. An update flow
// calls begin() at its start (the attempt is stored at once as
// "interrupted"), step() as it goes, fills record() with what it learns, and
// ends with exactly one of done(), refused() or failed(), which stores the
// whole row in one transaction. A history that cannot be opened or written
// never stops the flow: the calls just return, the reason goes to the log,
// and recordNotKept() is emitted - once per recorder.
class UpdateRecorder : public QObject
{
    Q_OBJECT

public:
    // The history file; HistoryDatabase::defaultFileName() when empty. It is
    // opened at the first call that needs it.
    explicit UpdateRecorder(const QString &programVersion, const QString &fileName = QString(),
                            QObject *parent = nullptr);
    ~UpdateRecorder() override;

    // Starts an attempt on the device described by `identity` (kind, model,
    // serial, registration and the "before" versions). An attempt still open
    // is first ended as failed.
    void begin(const UpdateRecord &identity);
    bool isOpen() const { return mOpen; }
    // The attempt being recorded; fill in the "after" versions here.
    UpdateRecord &record() { return mRecord; }

    // The attempt has reached this step; stored on its row at once.
    void step(const QString &name);
    // A repository object was fetched; several are kept in fetch order.
    void fetched(const QString &objectKey, const QString &etag);

    void done();
    void refused(const QString &why);
    // `what` adds to the step reached (empty: the step alone says it).
    void failed(const QString &what = QString());

    // The history, opened at first use. Never null.
    HistoryDatabase *database();
    // False once a write or the opening has failed in this run.
    bool kept() const { return !mNotKeptSaid; }

signals:
    // The history could not be kept; `why` is for the log, not the user.
    void recordNotKept(const QString &why);

private:
    void finish(UpdateRecord::Result result, const QString &reason);
    void notKept();

    QScopedPointer<HistoryDatabase> mDatabase;
    UpdateRecord mRecord;
    QElapsedTimer mClock;
    bool mOpen = false;
    bool mNotKeptSaid = false;
};

#endif // UPDATERECORDER_H
