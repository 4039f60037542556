/*
 * Converts update records to and from CSV text. write() goes through UpdateRecord::columns() in
 * order and quotes each value through field(). read() splits the text with a small quote-aware
 * state machine, then maps each row onto the header's column names through UpdateRecord::setValue.
 * Errors give the physical line, counting breaks inside quoted fields, or the data-row number.
 */
#include "historycsv.h"

#include <QStringList>

namespace HistoryCsv {

// An empty value is left bare. Example: say "hi" becomes "say ""hi""", and " x" is quoted because
// of its leading blank.
QString field(const QString &value)
{
    const bool quote = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"'))
                       || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
                       || (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
    if (!quote)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray write(const QVector<UpdateRecord> &records)
{
    const QStringList &columns = UpdateRecord::columns();
    QString out = columns.join(QLatin1Char(',')) + QLatin1String("\r\n");
    for (const UpdateRecord &r : records) {
        QStringList fields;
        for (const QString &c : columns)
            fields << field(r.value(c).toString());
        out += fields.join(QLatin1Char(',')) + QLatin1String("\r\n");
    }
    return out.toUtf8();
}

namespace {

// Splits the text into rows of fields. False on a quote that is not closed or
// text glued to a closing quote.
bool parse(const QString &text, QVector<QStringList> *rows, QString *error)
{
    QStringList row;
    QString current;
    bool quoted = false;    // inside a quoted field
    bool wasQuoted = false; // the current field was quoted and has ended
    // Counts physical lines, including breaks inside quoted fields, for the error messages.
    int line = 1;
    auto endField = [&] {
        row << current;
        current.clear();
        wasQuoted = false;
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote inside a quoted field stands for one literal quote.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    current += c;
                    ++i;
                } else {
                    quoted = false;
                    wasQuoted = true;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CRLF counts as one row end, and a lone CR or LF also ends a row. A blank line yields
            // a row with one empty field.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            endField();
            rows->append(row);
            row.clear();
            ++line;
        } else if (c == QLatin1Char('"') && current.isEmpty() && !wasQuoted) {
            quoted = true;
        } else if (wasQuoted || c == QLatin1Char('"')) {
            if (error)
                *error = QStringLiteral("line %1: text next to a quote").arg(line);
            return false;
        } else {
            current += c;
        }
    }
    if (quoted) {
        if (error)
            *error = QStringLiteral("line %1: quote not closed").arg(line);
        return false;
    }
    // Keeps a last row that has no line break after it. Text ending in CRLF leaves nothing
    // pending, so no extra row is added.
    if (!current.isEmpty() || wasQuoted || !row.isEmpty()) {
        endField();
        rows->append(row);
    }
    return true;
}

} // namespace

bool read(const QByteArray &csv, QVector<UpdateRecord> *records, QString *error)
{
    QVector<QStringList> rows;
    if (!parse(QString::fromUtf8(csv), &rows, error))
        return false;
    if (rows.isEmpty()) {
        if (error)
            *error = QStringLiteral("no header line");
        return false;
    }
    const QStringList header = rows.takeFirst();
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList &row = rows.at(i);
        // The row number counts data rows only; the first row after the header is 1.
        if (row.size() != header.size()) {
            if (error)
                *error =
                    QStringLiteral("row %1 has %2 fields, the header %3").arg(i + 1).arg(row.size()).arg(header.size());
            return false;
        }
        UpdateRecord r;
        for (int c = 0; c < header.size(); ++c)
            r.setValue(header.at(c), row.at(c));
        // Records are appended to whatever *records already holds. Rows accepted before a failing
        // row remain in it.
        records->append(r);
    }
    return true;
}

} // namespace HistoryCsv
