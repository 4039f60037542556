#ifndef UPDATERECORD_H
#define UPDATERECORD_H

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

// One update attempt as the service record keeps it: the device as it was
// shown, the versions before and after, the repository objects that were
// fetched, and how the attempt ended.
struct UpdateRecord {
    // How an attempt ended. An attempt is stored as Interrupted when it
    // starts, so a program that dies part way through leaves that behind.
    enum Result {
        Interrupted,
        Done,
        Refused,
        Failed
    };

    qint64 id = -1;
    QDateTime startedAt; // UTC
    QString deviceKind;  // KVR7000, KVR8000, ZR143, ZR4000
    QString model;
    QString serial;
    QString registration; // the GSM registration (topic) of a collar; empty elsewhere
    QString fwBefore, fwAfter;
    QString bootBefore, bootAfter;
    QString tableBefore, tableAfter;
    QString radioBefore, radioAfter;
    QString appBefore, appAfter;
    QString objectKey; // repository object(s) fetched, "; " between several
    QString etag;      // their ETags, in the same order
    Result result = Interrupted;
    QString step;   // the last step reached ("fetch", "check", "write", ...)
    QString reason; // why it was refused, or what failed
    qint64 durationMs = 0;
    QString programVersion;

    // Column names of the table "updates", in table order ("id" first).
    static const QStringList &columns();
    // The value of one column ("result" as its text, "started_at" as ISO 8601
    // UTC with milliseconds), and the reverse. Unknown names give/take nothing.
    QVariant value(const QString &column) const;
    void setValue(const QString &column, const QVariant &value);

    static QString resultText(Result result);
    // Interrupted for an unknown text.
    static Result resultFromText(const QString &text);

    bool operator==(const UpdateRecord &other) const;
    bool operator!=(const UpdateRecord &other) const { return !(*this == other); }
};

#endif // UPDATERECORD_H
