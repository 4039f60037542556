/*
 * Shows the "updates" table read-only and newest first, turning stored values into what the window
 * displays. filterBy builds a WHERE text from driver-quoted literals and selects again;
 * fetchAllRows then pulls every remaining batch. data and headerData find a column by its field
 * name, so they do not depend on the table's column order.
 */
#include "historytablemodel.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>

HistoryTableModel::HistoryTableModel(QObject *parent, const QSqlDatabase &db)
    : QSqlTableModel(parent, db)
{
    setTable(QStringLiteral("updates"));
    setEditStrategy(QSqlTableModel::OnManualSubmit);
    // Sorting on id descending puts the highest id first; setSort takes effect only at the next
    // select(), which filterBy performs.
    setSort(fieldIndex(QStringLiteral("id")), Qt::DescendingOrder);
}

QString HistoryTableModel::quoted(const QString &text) const
{
    // The driver formats the value as an SQL string literal in its own dialect, so a quote inside
    // the text stays part of the literal rather than ending it.
    QSqlField field(QStringLiteral("v"), QVariant::String);
    field.setValue(text);
    return database().driver()->formatValue(field);
}

void HistoryTableModel::filterBy(const QString &serial, const QString &result)
{
    QStringList where;
    // instr(...) > 0 matches the trimmed text anywhere in the serial: "12" matches "A0123". A text
    // of only spaces adds no condition.
    if (!serial.trimmed().isEmpty())
        where << QStringLiteral("instr(serial, %1) > 0").arg(quoted(serial.trimmed()));
    if (!result.isEmpty())
        where << QStringLiteral("result = %1").arg(quoted(result));
    // With no conditions the joined text is empty and setFilter applies no WHERE clause; select()
    // reloads with the sort from the constructor.
    setFilter(where.join(QLatin1String(" AND ")));
    select();
}

void HistoryTableModel::fetchAllRows()
{
    // Each fetchMore appends one batch while the driver has unread rows, so afterwards rowCount is
    // the full count.
    while (canFetchMore())
        fetchMore();
}

QString HistoryTableModel::resultLabel(const QString &result)
{
    if (result == QLatin1String("done"))
        return tr("Riuscito");
    if (result == QLatin1String("refused"))
        return tr("Rifiutato");
    if (result == QLatin1String("failed"))
        return tr("Fallito");
    if (result == QLatin1String("interrupted"))
        return tr("Interrotto");
    // Any other stored text is shown unchanged.
    return result;
}

QVariant HistoryTableModel::data(const QModelIndex &index, int role) const
{
    const QVariant value = QSqlTableModel::data(index, role);
    // Only the display role is rewritten; other roles, and the records read for export, keep the
    // stored value.
    if (role != Qt::DisplayRole || !index.isValid())
        return value;
    const QString field = record().fieldName(index.column());
    if (field == QLatin1String("result"))
        return resultLabel(value.toString());
    if (field == QLatin1String("started_at")) {
        const QDateTime t = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        // A started_at text that does not parse as ISO 8601 with milliseconds is shown as stored.
        return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : value;
    }
    if (field == QLatin1String("duration_ms"))
        return QLocale().toString(value.toDouble() / 1000.0, 'f', 1) + QLatin1String(" s");
    return value;
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QSqlTableModel::headerData(section, orientation, role);
    // QT_TR_NOOP only marks the labels for the catalogue; tr() at lookup translates them, so the
    // table can stay static.
    static const struct {
        const char *field;
        const char *label;
    } labels[] = {
        {"id", QT_TR_NOOP("N.")},
        {"started_at", QT_TR_NOOP("Data e ora")},
        {"device_kind", QT_TR_NOOP("Dispositivo")},
        {"model", QT_TR_NOOP("Modello")},
        {"serial", QT_TR_NOOP("Numero di serie")},
        {"registration", QT_TR_NOOP("Registrazione")},
        {"fw_before", QT_TR_NOOP("Firmware prima")},
        {"fw_after", QT_TR_NOOP("Firmware dopo")},
        {"boot_before", QT_TR_NOOP("Boot loader prima")},
        {"boot_after", QT_TR_NOOP("Boot loader dopo")},
        {"table_before", QT_TR_NOOP("Tabella prima")},
        {"table_after", QT_TR_NOOP("Tabella dopo")},
        {"radio_before", QT_TR_NOOP("Radio prima")},
        {"radio_after", QT_TR_NOOP("Radio dopo")},
        {"app_before", QT_TR_NOOP("App prima")},
        {"app_after", QT_TR_NOOP("App dopo")},
        {"object_key", QT_TR_NOOP("File del repository")},
        {"etag", QT_TR_NOOP("ETag")},
        {"result", QT_TR_NOOP("Esito")},
        {"step", QT_TR_NOOP("Fase")},
        {"reason", QT_TR_NOOP("Motivo")},
        {"duration_ms", QT_TR_NOOP("Durata")},
        {"program_version", QT_TR_NOOP("Versione programma")},
    };
    const QString field = record().fieldName(section);
    for (const auto &l : labels) {
        if (field == QLatin1String(l.field))
            return tr(l.label);
    }
    // A field with no entry falls back to the base header, which shows the field name.
    return QSqlTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags HistoryTableModel::flags(const QModelIndex &index) const
{
    // Clearing ItemIsEditable keeps the view from opening editors on any cell.
    return QSqlTableModel::flags(index) & ~Qt::ItemIsEditable;
}
