/*
 * A dialog that shows the result of an update check run on an MToolThread and lets the user act on
 * it. The constructor starts the thread, whose NewVersion signal is queued back to fill the label
 * and enable the button. The button then ends the program, closes the dialog or calls Updates,
 * depending on the stored result.
 */
#include "maintenencetool.h"
#include "ui_maintenencetool.h"

#include "mtoolthread.h"

#include <cstdlib>

MaintenenceTool::MaintenenceTool(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::MaintenenceTool)
{
    ui->setupUi(this);
    ui->StatusLabel->setText(QStringLiteral("Attendere.....(fino a 1 minuto)"));
    // The button stays disabled until the answer arrives, so MToolErrorCode is always set before a
    // click.
    ui->pushButton->setEnabled(false);

    // Registering these types lets them travel as arguments of the queued cross-thread signal.
    qRegisterMetaType<VersionList>("VersionList");
    qRegisterMetaType<mtoolErrorCode_TypeDef>("mtoolErrorCode_TypeDef");

    mCheckThread = new MToolThread(this);
    connect(mCheckThread, &MToolThread::NewVersion, this, &MaintenenceTool::onNewVersion, Qt::QueuedConnection);
    mCheckThread->start(QThread::InheritPriority);
}

MaintenenceTool::~MaintenenceTool()
{
    // Closed before the answer came: stop waiting for the tool (it is ended)
    // and let the thread finish before it goes away with this dialog.
    disconnect(mCheckThread, nullptr, this, nullptr);
    mCheckThread->requestInterruption();
    mCheckThread->wait();
    delete ui;
}

void MaintenenceTool::onNewVersion(VersionList Lista, mtoolErrorCode_TypeDef ErrorCode)
{
    MToolErrorCode = ErrorCode;
    ui->pushButton->setEnabled(true);

    if (ErrorCode == ERROR_BACKEND) {
        ui->StatusLabel->setText(tr("Errore di rete"));
        ui->StatusLabel->show();
    } else if (Lista.isEmpty()) {
        ui->StatusLabel->setText(tr("Nessun Aggiornamento disponibile"));
        ui->StatusLabel->show();
        // With no update, the dialog closes as soon as the label is set.
        close();
    } else {
        // Only the last entry's name and version are shown.
        const mtoolUpdatesInfo_TypeDef &last = Lista.constLast();
        ui->StatusLabel->setText(last.Name + QStringLiteral(" Version: ") + last.Version);
        ui->StatusLabel->show();
    }
    qCDebug(lcSelfUpdate) << "check result shown:" << ui->StatusLabel->text();
}

void MaintenenceTool::on_pushButton_clicked()
{
    switch (MToolErrorCode) {
    case ERROR_BACKEND:
        endProgram(0);
        break;
    case ERROR_NO_UPDATE_AVAILABLE:
        close();
        break;
    default:
        Updates();
        // After Updates the process ends with status 0.
        endProgram(0);
        break;
    }
}

void MaintenenceTool::endProgram(int status)
{
    // The thread has sent its answer and is about to end; let it.
    mCheckThread->wait();
    // std::exit bypasses the destructor and Qt's normal shutdown, so the thread is waited for
    // first.
    std::exit(status);
}
