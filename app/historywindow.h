#ifndef HISTORYWINDOW_H
#define HISTORYWINDOW_H

#include <QDialog>

class HistoryDatabase;
class HistoryTableModel;

namespace Ui {
class HistoryWindow;
}

// "Storico": the update history as a table, newest first, filtered by serial
// number and result, exported to CSV as shown (filter applied). Its form is
// historywindow.ui.
class HistoryWindow : public QDialog
{
    Q_OBJECT

public:
    // `history` must outlive the window. A history that cannot be opened
    // shows an empty table and says so.
    HistoryWindow(HistoryDatabase *history, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    HistoryTableModel *model() const { return mModel; }
    // Writes the rows shown (all of them, not only the visible page) as CSV.
    bool exportCsv(const QString &fileName, QString *error = nullptr);

public slots:
    // Re-reads the history with the filter of the two fields.
    void refresh();

private slots:
    void onExportClicked();

private:
    Ui::HistoryWindow *ui;
    HistoryDatabase *mHistory;
    HistoryTableModel *mModel = nullptr;
};

#endif // HISTORYWINDOW_H
