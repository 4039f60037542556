/*
 * Builds the history dialog: fills the result filter, opens the history database, binds a
 * HistoryTableModel to the table and arranges its columns. Each change of the serial text or the
 * result choice calls refresh, which filters again and loads every row; export writes those same
 * rows as CSV through a QSaveFile. When the database does not open, the model is set up but never
 * selected and export is disabled.
 */
#include "historywindow.h"
#include "ui_historywindow.h"

#include "historycsv.h"
#include "historydatabase.h"
#include "historytablemodel.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QSaveFile>
#include <QSqlRecord>

HistoryWindow::HistoryWindow(HistoryDatabase *history, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::HistoryWindow)
    , mHistory(history)
{
    ui->setupUi(this);
    // The first entry carries an empty string, which filterBy treats as no result filter; the
    // others carry the stored result text under its translated label.
    ui->resultFilter->addItem(tr("Tutti"), QString());
    for (const char *result : {"done", "refused", "failed", "interrupted"})
        ui->resultFilter->addItem(HistoryTableModel::resultLabel(QLatin1String(result)), QLatin1String(result));

    // The model and view are set up either way; only a successful open leads to refresh and the
    // column layout.
    const bool available = mHistory->open();
    mModel = new HistoryTableModel(this, mHistory->database());
    ui->table->setModel(mModel);
    ui->table->verticalHeader()->hide();
    ui->table->horizontalHeader()->setStretchLastSection(true);
    if (available) {
        refresh();
        // fieldIndex gives -1 for a field the table lacks, which the loop below skips.
        ui->table->hideColumn(mModel->fieldIndex(QStringLiteral("id")));
        // What happened first, then the versions, then the details.
        const char *const order[] = {"started_at",   "device_kind",    "model",        "serial",      "result",
                                     "step",         "reason",         "fw_before",    "fw_after",    "app_before",
                                     "app_after",    "radio_before",   "radio_after",  "boot_before", "boot_after",
                                     "table_before", "table_after",    "registration", "object_key",  "etag",
                                     "duration_ms",  "program_version"};
        QHeaderView *header = ui->table->horizontalHeader();
        int position = 0;
        for (const char *name : order) {
            const int column = mModel->fieldIndex(QLatin1String(name));
            if (column >= 0)
                header->moveSection(header->visualIndex(column), position++);
        }
    } else {
        ui->status->setText(tr("Lo storico non è disponibile: %1").arg(mHistory->error()));
        ui->exportButton->setEnabled(false);
    }
    ui->table->resizeColumnsToContents();

    // textChanged fires on every keystroke, so each character re-queries the database and loads
    // all matching rows.
    connect(ui->serialFilter, &QLineEdit::textChanged, this, &HistoryWindow::refresh);
    connect(ui->resultFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &HistoryWindow::refresh);
    connect(ui->exportButton, &QPushButton::clicked, this, &HistoryWindow::onExportClicked);
}

HistoryWindow::~HistoryWindow()
{
    delete ui;
}

void HistoryWindow::refresh()
{
    // The filter fields' signals still arrive when the database did not open; this keeps the model
    // from being selected.
    if (!mHistory->isOpen())
        return;
    mModel->filterBy(ui->serialFilter->text(), ui->resultFilter->currentData().toString());
    // All rows are fetched before rowCount so the status gives the total, not the size of the
    // first batch.
    mModel->fetchAllRows();
    ui->status->setText(tr("Aggiornamenti: %1").arg(mModel->rowCount()));
}

bool HistoryWindow::exportCsv(const QString &fileName, QString *error)
{
    // The export uses the model's current filter and sort, so the file holds the table's rows in
    // its order; fetching all rows includes those past the first batch.
    mModel->fetchAllRows();
    QVector<UpdateRecord> rows;
    rows.reserve(mModel->rowCount());
    for (int i = 0; i < mModel->rowCount(); ++i)
        rows.append(HistoryDatabase::fromSqlRecord(mModel->record(i)));
    QSaveFile file(fileName);
    const QByteArray csv = HistoryCsv::write(rows);
    // QSaveFile replaces the target only on commit, so a failed or short write leaves an existing
    // file as it was; the short-circuit makes errorString report the first step that failed.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void HistoryWindow::onExportClicked()
{
    const QString suggested = QDir::home().filePath(QStringLiteral("storico-aggiornamenti.csv"));
    const QString fileName =
        QFileDialog::getSaveFileName(this, tr("Esporta lo storico"), suggested, tr("File CSV (*.csv)"));
    // An empty name means the dialog was cancelled.
    if (fileName.isEmpty())
        return;
    QString error;
    if (!exportCsv(fileName, &error))
        QMessageBox::warning(this, tr("Storico"), tr("Esportazione non riuscita: %1").arg(error));
}
