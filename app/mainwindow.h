#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QString>

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
QT_END_NAMESPACE

// The program's only window: the device panel (picture, identity fields,
// association lamps), the update button with its progress bar and the
// "Istruzioni" menu. Its layout comes from mainwindow.ui.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The no-device panel: hyphens in every identity field, lamps off,
    // button and progress bar disabled, connect prompt shown, no picture.
    // Idempotent; runs on every poll tick while nothing is attached.
    void on_Connection_Null();

    // Deletes the plain files directly inside `path` (not hidden or system
    // files, nothing in sub-folders). Problems go to the debug log only.
    void deleteAllFilesInDirectory(const QString &path);

private slots:
    // Slots connected by object name (QMetaObject::connectSlotsByName). The
    // device, repository and radio-module slots go before the menu slots.
    void on_actionZR4000_SOLVAK_triggered();
    void on_actionZR143_MURANE_triggered();
    void on_actionKVR7000_DASK_triggered();
    void on_actionKVR8000_KORVEX_triggered();

private:
    Ui::MainWindow *ui;
};

#endif // MAINWINDOW_H
