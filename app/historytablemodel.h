#ifndef HISTORYTABLEMODEL_H
#define HISTORYTABLEMODEL_H

#include <QSqlTableModel>

// The table "updates" of the update history for the history window: newest
// first, read-only, with translated headers and results, local times and
// durations in seconds. filterBy() narrows it to a serial number (part of it)
// and a result.
class HistoryTableModel : public QSqlTableModel
{
    Q_OBJECT

public:
    HistoryTableModel(QObject *parent, const QSqlDatabase &db);

    // An empty argument does not filter. `result` is the stored text
    // ("done", "refused", "failed", "interrupted").
    void filterBy(const QString &serial, const QString &result);
    // Reads every row (the model fetches in pages otherwise).
    void fetchAllRows();

    // The user's word for a stored result.
    static QString resultLabel(const QString &result);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QString quoted(const QString &text) const;
};

#endif // HISTORYTABLEMODEL_H
