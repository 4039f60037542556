/*
 * Maps an UpdateRecord to and from the columns of the updates table by name. Text columns go
 * through a table of member pointers, while id, started_at, result and duration_ms are converted
 * one by one. operator== compares two records through value() over columns(), so records are equal
 * exactly when their stored column forms match.
 */
#include "updaterecord.h"

namespace {

// Pairs a column name with a pointer to its QString member, so value() and setValue() handle every
// text column through one path.
struct TextColumn {
    const char *name;
    QString UpdateRecord::*member;
};

// A name in columns() that is in neither this table nor the special cases makes value() return an
// invalid QVariant, and setValue() ignores it.
const TextColumn textColumns[] = {
    {"device_kind", &UpdateRecord::deviceKind},
    {"model", &UpdateRecord::model},
    {"serial", &UpdateRecord::serial},
    {"registration", &UpdateRecord::registration},
    {"fw_before", &UpdateRecord::fwBefore},
    {"fw_after", &UpdateRecord::fwAfter},
    {"boot_before", &UpdateRecord::bootBefore},
    {"boot_after", &UpdateRecord::bootAfter},
    {"table_before", &UpdateRecord::tableBefore},
    {"table_after", &UpdateRecord::tableAfter},
    {"radio_before", &UpdateRecord::radioBefore},
    {"radio_after", &UpdateRecord::radioAfter},
    {"app_before", &UpdateRecord::appBefore},
    {"app_after", &UpdateRecord::appAfter},
    {"object_key", &UpdateRecord::objectKey},
    {"etag", &UpdateRecord::etag},
    {"step", &UpdateRecord::step},
    {"reason", &UpdateRecord::reason},
    {"program_version", &UpdateRecord::programVersion},
};

const TextColumn *textColumn(const QString &name)
{
    for (const TextColumn &c : textColumns) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

// The index equals the Result enumerator (Interrupted 0 to Failed 3); resultText and
// resultFromText both rely on this order.
const char *const resultTexts[] = {"interrupted", "done", "refused", "failed"};

} // namespace

const QStringList &UpdateRecord::columns()
{
    static const QStringList names = {
        QStringLiteral("id"),           QStringLiteral("started_at"),     QStringLiteral("device_kind"),
        QStringLiteral("model"),        QStringLiteral("serial"),         QStringLiteral("registration"),
        QStringLiteral("fw_before"),    QStringLiteral("fw_after"),       QStringLiteral("boot_before"),
        QStringLiteral("boot_after"),   QStringLiteral("table_before"),   QStringLiteral("table_after"),
        QStringLiteral("radio_before"), QStringLiteral("radio_after"),    QStringLiteral("app_before"),
        QStringLiteral("app_after"),    QStringLiteral("object_key"),     QStringLiteral("etag"),
        QStringLiteral("result"),       QStringLiteral("step"),           QStringLiteral("reason"),
        QStringLiteral("duration_ms"),  QStringLiteral("program_version")};
    return names;
}

QVariant UpdateRecord::value(const QString &column) const
{
    if (const TextColumn *c = textColumn(column)) {
        // Never a null text: SQL would take it for NULL.
        const QString &text = this->*(c->member);
        return text.isNull() ? QString(QLatin1String("")) : text;
    }
    if (column == QLatin1String("id"))
        return id;
    if (column == QLatin1String("started_at"))
        return startedAt.toUTC().toString(Qt::ISODateWithMs);
    if (column == QLatin1String("result"))
        return resultText(result);
    if (column == QLatin1String("duration_ms"))
        return durationMs;
    return QVariant();
}

void UpdateRecord::setValue(const QString &column, const QVariant &v)
{
    if (const TextColumn *c = textColumn(column)) {
        this->*(c->member) = v.toString();
    } else if (column == QLatin1String("id")) {
        // A NULL id becomes -1, the record's "no row" value.
        id = v.isNull() ? -1 : v.toLongLong();
    } else if (column == QLatin1String("started_at")) {
        // The result is UTC whatever offset the text carries; text that does not parse gives an
        // invalid QDateTime.
        startedAt = QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toUTC();
    } else if (column == QLatin1String("result")) {
        result = resultFromText(v.toString());
    } else if (column == QLatin1String("duration_ms")) {
        durationMs = v.toLongLong();
    }
}

QString UpdateRecord::resultText(Result r)
{
    // r must be one of the four enumerators, because the array is indexed without a check.
    return QLatin1String(resultTexts[int(r)]);
}

UpdateRecord::Result UpdateRecord::resultFromText(const QString &text)
{
    // The 4 is the length of resultTexts. Unknown or empty text falls back to Interrupted.
    for (int i = 0; i < 4; ++i) {
        if (text == QLatin1String(resultTexts[i]))
            return Result(i);
    }
    return Interrupted;
}

bool UpdateRecord::operator==(const UpdateRecord &other) const
{
    // Comparison uses stored forms, so start times match to the millisecond, and a null and an
    // empty text count as equal.
    for (const QString &c : columns()) {
        if (value(c) != other.value(c))
            return false;
    }
    return true;
}
