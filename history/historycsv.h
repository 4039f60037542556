#ifndef HISTORYCSV_H
#define HISTORYCSV_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include "updaterecord.h"

// Update records as CSV (RFC 4180): UTF-8, a header line of the column
// names, CRLF line ends; a field holding a comma, a quote, a line break or
// leading/trailing blanks is quoted, quotes doubled.
namespace HistoryCsv {

QByteArray write(const QVector<UpdateRecord> &records);
// The reverse of write(): columns are matched by the header's names (unknown
// ones are ignored). False with *error on a malformed text.
bool read(const QByteArray &csv, QVector<UpdateRecord> *records, QString *error = nullptr);

// One field, quoted when it needs to be.
QString field(const QString &value);

} // namespace HistoryCsv

#endif // HISTORYCSV_H
