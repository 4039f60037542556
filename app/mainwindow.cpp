#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QtDebug>

#include "maintenencetool.h"
#include "qled.h"

namespace {
const char kProgramVersion[] = "00.08";
const char kNoValue[] = "-------------------";   // 19 hyphens
const char kNoLocator[] = "---------";           // 9 hyphens
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow)
{
    // Widgets, texts and connections by object name.
    ui->setupUi(this);

    // No model picture until a device is found.
    ui->label_zr143->hide();
    ui->label_zr4000->hide();
    ui->label_kvr8->hide();
    ui->label_kvr7->hide();

    setWindowTitle(tr("KVR QuickPatch ") + QLatin1String(kProgramVersion));

    // Device access is created here, once the DFU layer is part of the program.

    ui->UpDateFirmware->setEnabled(false);
    ui->progressBarFirmware->setValue(0);

    ui->LedGSM->setOnColor(QLed::Green);
    ui->LedGSM->setOffColor(QLed::Grey);
    ui->LedRadio->setOnColor(QLed::Green);
    ui->LedRadio->setOffColor(QLed::Grey);

    // Start-up self-update check: modal, run to its end; it may end the
    // program. The dialog goes away when the constructor ends.
    MaintenenceTool MTool;
    MTool.setModal(true);
    MTool.show();
    MTool.exec();

    // Then: the subscription to device detection and the start of polling.
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::on_Connection_Null()
{
    const QString none = QLatin1String(kNoValue);
    ui->FwVersion->setText(none);
    ui->BootVersion->setText(none);
    ui->TabVersion->setText(none);
    ui->SerialNumber->setText(none);
    ui->Modello->setText(none);
    ui->HwVersion->setText(none);
    ui->Topic->setText(none);
    ui->Localizzatore->setText(QLatin1String(kNoLocator));

    ui->LedGSM->setValue(false);
    ui->LedRadio->setValue(false);

    ui->UpDateFirmware->setEnabled(false);
    ui->progressBarFirmware->setEnabled(false);

    ui->label_CorniceCollegare->show();
    ui->label_ScrittaCollegare->show();
    ui->label_Collegare->show();
    ui->label_zr143->hide();
    ui->label_zr4000->hide();
    ui->label_kvr8->hide();
    ui->label_kvr7->hide();
}

void MainWindow::deleteAllFilesInDirectory(const QString &path)
{
    QDir dir(path);
    if (!dir.exists()) {
        qWarning("Directory does not exist: %s", qPrintable(path));
        return;
    }
    const QFileInfoList files = dir.entryInfoList(QDir::Files);
    for (const QFileInfo &file : files) {
        const QString name = file.absoluteFilePath();
        if (!QFile::remove(name))
            qWarning("Failed to remove file: %s", qPrintable(name));
    }
}

void MainWindow::on_actionZR4000_SOLVAK_triggered()
{
    QMessageBox::information(this, tr("Istruzioni ZR4000 Solvak"),
        tr("1. Accendi il dispositivo ZR4000.\n"
           "2. Collega il dispositivo al PC tramite cavo USB.\n"
           "3. Attendi che venga rilevato dal programma QuickPatch.\n"
           "4. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento."));
}

void MainWindow::on_actionZR143_MURANE_triggered()
{
    QMessageBox::information(this, tr("Istruzioni ZR143 MURANE"),
        tr("1. Accendi il dispositivo ZR143.\n"
           "2. Vai nel MENU > SYSTEM > AGGIORNA > LOCALIZZATORE e seleziona SI per attivare la modalità aggiornamento.\n"
           "   Nota: Dopo la conferma, il dispositivo sembrerà spento.\n"
           "3. Collega il dispositivo al PC tramite cavo USB.\n"
           "4. Attendi che venga rilevato da QuickPatch.\n"
           "5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento."));
}

void MainWindow::on_actionKVR7000_DASK_triggered()
{
    QMessageBox::information(this, tr("Istruzioni KVR7000 DASK"),
        tr("1. Assicurati che il dispositivo sia spento.\n"
           "2. Collega il dispositivo al PC tramite cavo USB.\n"
           "3. Verifica che i LED lampeggino rosso e verde alternativamente (modalità aggiornamento attiva).\n"
           "4. Attendi che venga rilevato da QuickPatch.\n"
           "5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento."));
}

void MainWindow::on_actionKVR8000_KORVEX_triggered()
{
    // The collars share one procedure, so the KVR8000 entry shows the KVR7000 text.
    QMessageBox::information(this, tr("Istruzioni KVR8000 KORVEX"),
        tr("1. Assicurati che il dispositivo sia spento.\n"
           "2. Collega il dispositivo al PC tramite cavo USB.\n"
           "3. Verifica che i LED lampeggino rosso e verde alternativamente (modalità aggiornamento attiva).\n"
           "4. Attendi che venga rilevato da QuickPatch.\n"
           "5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento."));
}
