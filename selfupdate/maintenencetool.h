#ifndef MAINTENENCETOOL_H
#define MAINTENENCETOOL_H

#include <QDialog>

#include "mtool.h"

namespace Ui {
class MaintenenceTool;
}

class MToolThread;

// Start-up dialog of the self-update check. It starts the check on its own
// worker thread, shows the answer and lets the user start the updater (the
// program then ends) or go on. Run it modally with exec().
class MaintenenceTool : public QDialog, public mtool
{
    Q_OBJECT

public:
    explicit MaintenenceTool(QWidget *parent = nullptr);
    ~MaintenenceTool() override;

    mtoolErrorCode_TypeDef MToolErrorCode = ERROR_NO_UPDATE_AVAILABLE;

public slots:
    void onNewVersion(VersionList Lista, mtoolErrorCode_TypeDef ErrorCode);

private slots:
    void on_pushButton_clicked();

protected:
    // Ends the whole program with the given exit status; never returns.
    // Overridden by tests.
    virtual void endProgram(int status);

private:
    Ui::MaintenenceTool *ui;
    MToolThread *mCheckThread = nullptr;
};

#endif // MAINTENENCETOOL_H
