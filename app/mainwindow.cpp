#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QtDebug>

#include "adb.h"
#include "firmwarefolder.h"
#include "handheldupdate.h"
#include "maintenencetool.h"
#include "programversion.h"
#include "qled.h"
#include "repositorydownloadfile.h"
#include "servicemenu.h"
#include "updaterecorder.h"
#include "usbdfuevent.h"
#include "workerwait.h"

#include <memory>

Q_LOGGING_CATEGORY(lcApp, "kvr.app")

// Texts and translation. What the user reads (box titles and texts, the
// button, the progress bar's text) goes through tr() in MainWindow's context,
// so the catalogue of the user's language (translations/) gives it. Some
// texts deliberately stay as they are:
// - the title "Info" of the box that shows a download's message
//   (onRepositoryMessage): it has always been the fixed word, while the
//   message itself arrives already translated in the download's context. The
//   update boxes titled "Info" translate theirs, as they always have;
//   aligning the two would change what a translated catalogue shows;
// - what the panel shows as data, not words: the model "ZR4000", "N/D", the
//   hyphens of the empty panel, the bar's "%p%";
// - the service record's step names and failure reasons ("fetch", "radio
//   module major version 01", ...): the history and the support report keep
//   them in one language, whoever ran the update. Only a refusal's reason is
//   the text the user was shown, translated as it was shown.
namespace {
const char kNoValue[] = "-------------------"; // 19 hyphens
const char kNoLocator[] = "---------";         // 9 hyphens

// The flashing program of the radio module, fetched into the local folder.
const char kBootBslFile[] = "/Boot_BSL";
const char kNoVersion[] = "N/D";
const int kRadioAttempts = 3;

namespace Progress = HandheldUpdate::Progress;
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // Widgets, texts and connections by object name.
    ui->setupUi(this);

    // No model picture until a device is found.
    ui->label_zr143->hide();
    ui->label_zr4000->hide();
    ui->label_kvr8->hide();
    ui->label_kvr7->hide();

    setWindowTitle(tr("KVR QuickPatch ") + ProgramVersion::displayText());

    UDfu = new UsbDfu(this);
    mService = new ServiceMenu(this, ProgramVersion::displayText());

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

    connect(UDfu, &UsbDfu::FindDeviceType, this, &MainWindow::onFindDeviceType);
    UDfu->SearchDevice(true);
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
        qCWarning(lcApp, "Directory does not exist: %s", qPrintable(path));
        return;
    }
    const QFileInfoList files = dir.entryInfoList(QDir::Files);
    for (const QFileInfo &file : files) {
        const QString name = file.absoluteFilePath();
        if (!QFile::remove(name))
            qCWarning(lcApp, "Failed to remove file: %s", qPrintable(name));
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
    QMessageBox::information(
        this, tr("Istruzioni ZR143 MURANE"),
        tr("1. Accendi il dispositivo ZR143.\n"
           "2. Vai nel MENU > SYSTEM > AGGIORNA > LOCALIZZATORE e seleziona SI per attivare la modalità aggiornamento.\n"
           "   Nota: Dopo la conferma, il dispositivo sembrerà spento.\n"
           "3. Collega il dispositivo al PC tramite cavo USB.\n"
           "4. Attendi che venga rilevato da QuickPatch.\n"
           "5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento."));
}

void MainWindow::on_actionKVR7000_DASK_triggered()
{
    QMessageBox::information(
        this, tr("Istruzioni KVR7000 DASK"),
        tr("1. Assicurati che il dispositivo sia spento.\n"
           "2. Collega il dispositivo al PC tramite cavo USB.\n"
           "3. Verifica che i LED lampeggino rosso e verde alternativamente (modalità aggiornamento attiva).\n"
           "4. Attendi che venga rilevato da QuickPatch.\n"
           "5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento."));
}

void MainWindow::on_actionKVR8000_KORVEX_triggered()
{
    // The collars share one procedure, so the KVR8000 entry shows the KVR7000 text.
    QMessageBox::information(
        this, tr("Istruzioni KVR8000 KORVEX"),
        tr("1. Assicurati che il dispositivo sia spento.\n"
           "2. Collega il dispositivo al PC tramite cavo USB.\n"
           "3. Verifica che i LED lampeggino rosso e verde alternativamente (modalità aggiornamento attiva).\n"
           "4. Attendi che venga rilevato da QuickPatch.\n"
           "5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento."));
}

// ---------------------------------------------------------------------------
// Detection, update button, progress

void MainWindow::onFindDeviceType(UsbDfu::usbDfuDevice_TypeDef kind)
{
    QLabel *picture = nullptr;
    switch (kind) {
    case UsbDfu::USBDFU_DEVICE_NULL:
        on_Connection_Null();
        mService->showLastUpdate(kind);
        return;
    case UsbDfu::USBDFU_DEVICE_KVR7:
        ui->label_CorniceCollegare->hide();
        ui->label_ScrittaCollegare->hide();
        ui->label_zr143->hide();
        ui->label_zr4000->hide();
        ui->label_kvr8->hide();
        ui->label_Collegare->hide();
        ui->label_kvr7->show();
        ui->progressBarFirmware->setValue(0);
        Device = kind;
        // The button text is set by the connection procedure.
        on_Connection_KVR7();
        mService->showLastUpdate(kind);
        return;
    case UsbDfu::USBDFU_DEVICE_ZR143:
        picture = ui->label_zr143;
        break;
    case UsbDfu::USBDFU_DEVICE_KVR8:
        picture = ui->label_kvr8;
        break;
    case UsbDfu::USBDFU_DEVICE_ZR4000:
        picture = ui->label_zr4000;
        break;
    default:
        return;
    }

    ui->label_CorniceCollegare->hide();
    ui->label_ScrittaCollegare->hide();
    ui->label_Collegare->hide();
    for (QLabel *label : {ui->label_zr143, ui->label_zr4000, ui->label_kvr8, ui->label_kvr7}) {
        if (label != picture)
            label->hide();
    }
    picture->show();
    ui->UpDateFirmware->setText(tr("AGGIORNA DISPOSITIVO"));
    ui->progressBarFirmware->setValue(0);
    Device = kind;
    if (kind == UsbDfu::USBDFU_DEVICE_ZR143)
        on_Connection_ZR143();
    else if (kind == UsbDfu::USBDFU_DEVICE_KVR8)
        on_Connection_KVR8();
    else
        on_Connection_ZR4000();
    mService->showLastUpdate(kind);
}

void MainWindow::on_UpDateFirmware_pressed()
{
    UDfu->SearchDevice(false);
    ui->UpDateFirmware->setEnabled(false);
    repaint();

    deleteAllFilesInDirectory(RepositoryDownloadFile::LocalFolder);
    mService->beginUpdate(Device);
    switch (Device) {
    case UsbDfu::USBDFU_DEVICE_KVR7:
        on_UpDateFirmware_KVR7();
        break;
    case UsbDfu::USBDFU_DEVICE_ZR143:
        on_UpDateFirmware_ZR143();
        break;
    case UsbDfu::USBDFU_DEVICE_KVR8:
        on_UpDateFirmware_KVR8();
        break;
    case UsbDfu::USBDFU_DEVICE_ZR4000:
        on_UpDateApp_ZR4000();
        break;
    default:
        break;
    }
    deleteAllFilesInDirectory(RepositoryDownloadFile::LocalFolder);
    mService->endUpdate();
}

void MainWindow::customEvent(QEvent *event)
{
    if (!UDfu->IsConnected())
        return;
    if (event->type() != USBDFU_EVENT)
        return;
    const auto *report = static_cast<usbdfuEvent *>(event);

    switch (report->GetEventType()) {
    case usbdfuEvent::LBAR:
        if ((LoadType == LOAD_KVR7_FW || LoadType == LOAD_ZR143_FW || LoadType == LOAD_KVR8_FW)
            && mWriteProgress.percent(report->GetPercent()))
            showWriteProgress();
        break;
    case usbdfuEvent::STR: {
        const QString *text = report->GetString();
        if (text && mWriteProgress.text(*text))
            showWriteProgress();
        break;
    }
    default:
        break;
    }
}

void MainWindow::showWriteProgress()
{
    QProgressBar *bar = ui->progressBarFirmware;
    bar->setValue(mWriteProgress.value());
    if (mWriteProgress.sector().isEmpty()) {
        bar->setFormat(QStringLiteral("%p%"));
    } else {
        bar->setFormat(tr("Attendere..") + mWriteProgress.sector());
        bar->setAlignment(Qt::AlignCenter);
    }
    bar->setTextVisible(true);
}

void MainWindow::onRepositoryMessage(QString Msg)
{
    QMessageBox::information(this, QStringLiteral("Info"), Msg);
}

void MainWindow::rearm()
{
    // Every write that UsbDfu::Upload reaches ends with its disconnect(),
    // which drops every connection of UsbDfu's signals to anyone - this
    // window's subscription to FindDeviceType included - whether the write
    // worked or not. This is where the window subscribes again, at the end
    // of every update. It looks like a lost subscription to be fixed in
    // Upload, but the drop is part of what Upload promises (a device once
    // written starts with no listeners; its tests count them), so the window
    // makes up for it here. Without a write (a refused image, nothing
    // fetched, any handheld update) the subscription made at construction is
    // still there: Qt::UniqueConnection keeps it from being doubled.
    connect(UDfu, &UsbDfu::FindDeviceType, this, &MainWindow::onFindDeviceType, Qt::UniqueConnection);
    UDfu->SearchDevice(true);
}

void MainWindow::fetchFirmware(const QString &remotePath)
{
    // The download writes into "fw" of the working directory.
    if (!QDir().mkpath(RepositoryDownloadFile::LocalFolder))
        qCWarning(lcApp, "Cannot create the folder %s", qPrintable(RepositoryDownloadFile::LocalFolder));
    auto *worker = new RepositoryDownloadFile(this, remotePath);
    connect(worker, &RepositoryDownloadFile::RepositoryMessage, this, &MainWindow::onRepositoryMessage);

    // The bar's text shows the download (its value stays the flow's), then the bar goes
    // back to what it showed before.
    QProgressBar *bar = ui->progressBarFirmware;
    const QString format = bar->format();
    const bool textVisible = bar->isTextVisible();
    auto showing = std::make_shared<bool>(true);
    connect(worker, &RepositoryDownloadFile::Progress, bar, [bar, showing](qint64 done, qint64 total) {
        if (!*showing)
            return;
        bar->setFormat(total > 0 ? tr("Download %1%").arg(done * 100 / total) : tr("Download %1 KiB").arg(done / 1024));
        bar->setTextVisible(true);
    });

    mService->recorder()->step(QStringLiteral("fetch"));
    worker->start(QThread::InheritPriority);
    // Discovery is stopped and the button disabled: the window only paints and shows the
    // worker's progress and messages meanwhile.
    WorkerWait::wait(worker, this);
    *showing = false;
    bar->setFormat(format);
    bar->setTextVisible(textVisible);
    mService->recorder()->fetched(worker->objectKey(), worker->objectETag());
    // Messages still queued to this window go out before it does.
    worker->deleteLater();
}

// ---------------------------------------------------------------------------
// Collars and tracker

void MainWindow::on_Connection_KVR7()
{
    if (!showCollarIdentity(UsbDfu::USBDFU_DEVICE_KVR7))
        return;
    ui->UpDateFirmware->setText(tr("AGGIORNA DISPOSITIVO"));
}

void MainWindow::on_Connection_ZR143()
{
    UDfu->Connect(UsbDfu::USBDFU_DEVICE_ZR143);
    if (!UDfu->IsConnected())
        return;
    ui->FwVersion->setText(UDfu->GetZR143FwVersion());
    ui->TabVersion->setText(UDfu->GetZR143TabVersion());
    ui->SerialNumber->setText(UDfu->GetZR143SerialNumber());
    ui->Modello->setText(UDfu->GetZR143Model());
    ui->HwVersion->setText(UDfu->GetZR143HwVersion());
    ui->UpDateFirmware->setEnabled(true);
    ui->progressBarFirmware->setEnabled(true);
}

void MainWindow::on_Connection_KVR8()
{
    showCollarIdentity(UsbDfu::USBDFU_DEVICE_KVR8);
}

bool MainWindow::showCollarIdentity(UsbDfu::usbDfuDevice_TypeDef kind)
{
    UDfu->Connect(kind);
    if (!UDfu->IsConnected())
        return false;
    ui->FwVersion->setText(UDfu->GetFwVersion(kind));
    ui->BootVersion->setText(UDfu->GetBootLoaderVersion());
    ui->TabVersion->setText(UDfu->GetTabVersion(kind));
    ui->SerialNumber->setText(UDfu->GetSerialNumber(kind));
    ui->Modello->setText(UDfu->GetModel(kind));
    ui->HwVersion->setText(UDfu->GetHwVersion(kind));
    ui->LedGSM->setValue(UDfu->IsGSMAssociated(kind));
    ui->Topic->setText(UDfu->GetGSMTopic(kind));
    ui->LedRadio->setValue(UDfu->IsRadioAssociated(kind));
    ui->Localizzatore->setText(UDfu->GetMatLoc(kind));
    ui->UpDateFirmware->setEnabled(true);
    ui->progressBarFirmware->setEnabled(true);
    return true;
}

void MainWindow::updateFirmware(UsbDfu::usbDfuDevice_TypeDef kind, LoadType_TypeDef loadType, uint32_t address,
                                const QString &remotePath)
{
    UpdateRecorder *record = mService->recorder();
    fetchFirmware(remotePath);

    const QString fw = RepositoryDownloadFile::LocalFolder;
    const QString name = FirmwareFolder::firstFile(fw);
    if (name.isEmpty()) {
        // Nothing was fetched; the download has told the user why.
        qCWarning(lcApp, "No firmware file in %s after the download of \"%s\"", qPrintable(fw), qPrintable(remotePath));
        record->failed(QStringLiteral("nothing fetched from ") + remotePath);
    } else {
        const QString image = fw + QLatin1Char('/') + name;
        LoadType = loadType;
        ui->progressBarFirmware->setValue(0);
        mWriteProgress.reset();
        record->step(QStringLiteral("check"));
        if (UDfu->CheckFile(image, kind) != 0) {
            record->refused(UDfu->LastCheckRefusal());
        } else {
            record->step(QStringLiteral("write"));
            const bool written = UDfu->Upload(image, address) == 0;
            if (mWriteProgress.finish(written))
                showWriteProgress();
            if (written) {
                record->record().fwAfter = UDfu->CheckedImageVersion();
                record->done();
                QMessageBox::information(this, tr("Info"), tr("Aggiornamento Fatto!"));
            } else {
                record->failed();
            }
        }
    }
    rearm();
}

void MainWindow::on_UpDateFirmware_KVR7()
{
    const UsbDfu::usbDfuDevice_TypeDef kind = UsbDfu::USBDFU_DEVICE_KVR7;
    const QString remotePath = FirmwareFolder::kvr7(UDfu->GetHwVersion(kind), UDfu->GetFwVersion(kind));
    updateFirmware(kind, LOAD_KVR7_FW, UsbDfu::USBDFU_KVR7_APP_START, remotePath);
}

void MainWindow::on_UpDateFirmware_ZR143()
{
    const QString remotePath = FirmwareFolder::zr143(UDfu->GetZR143HwVersion());
    updateFirmware(UsbDfu::USBDFU_DEVICE_ZR143, LOAD_ZR143_FW, UsbDfu::USBDFU_ZR143_APP_START, remotePath);
}

void MainWindow::on_UpDateFirmware_KVR8()
{
    const UsbDfu::usbDfuDevice_TypeDef kind = UsbDfu::USBDFU_DEVICE_KVR8;
    const QString remotePath = FirmwareFolder::kvr8(UDfu->GetHwVersion(kind));
    updateFirmware(kind, LOAD_KVR8_FW, UsbDfu::USBDFU_KVR8_APP_START, remotePath);
}

// ---------------------------------------------------------------------------
// Handheld

void MainWindow::on_Connection_ZR4000()
{
    QString version = QLatin1String(kNoVersion);
    Adb *bridge = Adb::GetIstance();
    ui->Modello->setText(QStringLiteral("ZR4000"));
    if (bridge->GetAppVersion(&version))
        ui->FwVersion->setText(version);
    else
        ui->FwVersion->setText(QLatin1String(kNoVersion));

    if (version.contains(QLatin1String("TI"))) {
        // Polling comes back here every tick, also while the box is open.
        if (mTiWarningOpen)
            return;
        mTiWarningOpen = true;
        QMessageBox::warning(this, tr("Attenzione!"), tr("Contatta il supporto tecnico"));
        mTiWarningOpen = false;
        return;
    }
    ui->UpDateFirmware->setEnabled(true);
    ui->progressBarFirmware->setEnabled(true);
}

void MainWindow::on_ErrorUpDateApp_ZR4000()
{
    mService->recorder()->failed();
    QMessageBox::warning(this, tr("Attenzione!"), tr("Contatta il supporto tecnico"));
    rearm();
}

// The handheld update: a driver over the steps below. Each step sets its
// progress milestones (HandheldUpdate::Progress) and records where it is; a
// failing step leaves through the one failure exit.
void MainWindow::on_UpDateApp_ZR4000()
{
    using Step = StepEnd (MainWindow::*)(HandheldUpdateState &);
    static const Step steps[] = {
        &MainWindow::fetchHandheldFiles, &MainWindow::decideHandheldUpdate, &MainWindow::prepareRadioModule,
        &MainWindow::sendRadioFiles,     &MainWindow::upgradeRadioModule,   &MainWindow::installApplication,
        &MainWindow::startApplication,
    };
    HandheldUpdateState update;
    for (const Step step : steps) {
        const StepEnd end = (this->*step)(update);
        if (end == StepEnd::Failed) {
            on_ErrorUpDateApp_ZR4000();
            return;
        }
        if (end == StepEnd::Over)
            break;
    }
    rearm();
}

MainWindow::StepEnd MainWindow::fetchHandheldFiles(HandheldUpdateState &update)
{
    QProgressBar *bar = ui->progressBarFirmware;
    bar->setValue(Progress::Start);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));

    for (const char *folder : {"ZR4000/APK", "ZR4000/BootBSL", "ZR4000/RadioFw"})
        fetchFirmware(QLatin1String(folder));
    bar->setValue(Progress::Fetched);

    const QString fw = RepositoryDownloadFile::LocalFolder;
    const QString apkName = FirmwareFolder::firstFile(fw, {QStringLiteral("*.apk")});
    const QString txtName = FirmwareFolder::firstFile(fw, {QStringLiteral("*.txt")});
    update.DirBoot_BSL = fw + QLatin1String(kBootBslFile);
    // A fetch that brought nothing leaves the handheld untouched.
    if (apkName.isEmpty() || txtName.isEmpty() || !QFileInfo(update.DirBoot_BSL).isFile()) {
        qCWarning(lcApp, "Handheld update: package, flashing program or radio firmware missing in %s", qPrintable(fw));
        return StepEnd::Failed;
    }
    update.DirApk = fw + QLatin1Char('/') + apkName;
    update.DirTXT = fw + QLatin1Char('/') + txtName;

    QString txtFileName = txtName;
    Adb::GetIstance()->GetFileRadioVersion(&txtFileName, &update.FileRadioVersion);
    bar->setValue(Progress::RadioFileVersionRead);
    return StepEnd::Next;
}

MainWindow::StepEnd MainWindow::decideHandheldUpdate(HandheldUpdateState &update)
{
    Adb *bridge = Adb::GetIstance();
    UpdateRecorder *record = mService->recorder();
    record->step(QStringLiteral("check"));
    bridge->GetApkVersion(&update.APKVersionName, update.DirApk);
    // An installed version that cannot be read does not hold the update back.
    const int decision = bridge->GetAppVersion(&update.InstalledVersion)
                             ? compareAppVersion(update.APKVersionName, update.InstalledVersion)
                             : 1;
    record->record().appBefore = update.InstalledVersion;
    if (decision > 0)
        return StepEnd::Next;
    record->record().appAfter = update.InstalledVersion;
    record->refused(tr("Nessun aggiornamento disponibile"));
    QMessageBox::information(nullptr, tr("Aggiornamento"), tr("Nessun aggiornamento disponibile"));
    return StepEnd::Over;
}

MainWindow::StepEnd MainWindow::prepareRadioModule(HandheldUpdateState &update)
{
    Adb *bridge = Adb::GetIstance();
    UpdateRecorder *record = mService->recorder();
    QProgressBar *bar = ui->progressBarFirmware;
    record->step(QStringLiteral("stop application"));
    if (!bridge->StopApp(Adb::ApplicationPackage))
        return StepEnd::Failed;

    bar->setValue(Progress::ApplicationStopped);
    record->step(QStringLiteral("radio port"));
    if (!bridge->SetTtyRadio())
        return StepEnd::Failed;

    bar->setValue(Progress::RadioPortReady);
    record->step(QStringLiteral("radio version"));
    if (bridge->GetRadioVersion(&update.RadioVersion)) {
        record->record().radioBefore = update.RadioVersion;
        if (HandheldUpdate::radioModuleBlocked(update.RadioVersion))
            return restartApplicationAfter(QStringLiteral("radio module major version 01"));
    } else {
        // A module that does not answer is not a failure: its empty version
        // is older than any file's.
        update.RadioVersion.clear();
    }
    bar->setValue(Progress::RadioVersionRead);
    return StepEnd::Next;
}

MainWindow::StepEnd MainWindow::sendRadioFiles(HandheldUpdateState &update)
{
    Adb *bridge = Adb::GetIstance();
    UpdateRecorder *record = mService->recorder();
    QProgressBar *bar = ui->progressBarFirmware;
    record->step(QStringLiteral("copy flashing program"));
    if (!bridge->UpLoadBootBSL(update.DirBoot_BSL))
        return StepEnd::Failed;

    bar->setValue(Progress::FlashingProgramSent);
    record->step(QStringLiteral("copy radio firmware"));
    if (!bridge->UpLoadFwRadio(update.DirTXT))
        return StepEnd::Failed;

    bar->setValue(Progress::RadioFirmwareSent);
    record->record().radioAfter = update.RadioVersion;
    return StepEnd::Next;
}

MainWindow::StepEnd MainWindow::upgradeRadioModule(HandheldUpdateState &update)
{
    // A module already on the file's version (or a newer one) is left as it is.
    if (compareRadioVersion(update.FileRadioVersion, update.RadioVersion) <= 0)
        return StepEnd::Next;

    Adb *bridge = Adb::GetIstance();
    UpdateRecorder *record = mService->recorder();
    record->step(QStringLiteral("radio upgrade"));
    connect(bridge, &Adb::UpDatePercentage, this, &MainWindow::onPercentageUpDateRadioModule, Qt::UniqueConnection);
    int RetryUpdateRadioModule = kRadioAttempts;
    int radioResult = 0;
    do {
        radioResult = bridge->UpDateRadioModule();
        // A flash counts once the module itself reports the file's version.
        if (radioResult == 0 && !radioModuleRuns(update.FileRadioVersion))
            radioResult = 1;
        --RetryUpdateRadioModule;
    } while (radioResult != 0 && RetryUpdateRadioModule > 0);
    if (radioResult != 0)
        return restartApplicationAfter(QStringLiteral("%1 attempts failed").arg(kRadioAttempts));
    record->record().radioAfter = update.FileRadioVersion;
    return StepEnd::Next;
}

MainWindow::StepEnd MainWindow::installApplication(HandheldUpdateState &update)
{
    Adb *bridge = Adb::GetIstance();
    UpdateRecorder *record = mService->recorder();
    QProgressBar *bar = ui->progressBarFirmware;
    record->step(QStringLiteral("install"));
    bridge->UnInstallApp(Adb::ApplicationPackage);
    bar->setValue(Progress::ApplicationRemoved);
    bridge->DeletingFolder(Adb::ApplicationDataFolder);
    bar->setValue(Progress::DataFolderRemoved);
    // A refused install must not end in "Aggiornamento Fatto!": the removed
    // application would otherwise stay missing from the handheld. The handheld's
    // own report decides: the client may fail after the install itself went
    // through (its clean-up of the copied package, a lost connection).
    if (!bridge->InstallApp(update.DirApk))
        qCWarning(lcApp, "Handheld update: the install of %s reported a failure; the installed version decides",
                  qPrintable(update.DirApk));
    // The install counts once the handheld reports the package's version.
    record->step(QStringLiteral("installed version"));
    QString installedNow;
    // A query that brings no version at all (the bridge may have lost its connection) is
    // asked once more.
    if (!bridge->GetAppVersion(&installedNow) || installedNow.isEmpty())
        bridge->GetAppVersion(&installedNow);
    if (installedNow != update.APKVersionName) {
        qCWarning(lcApp, "Handheld update: installed version \"%s\", the package has \"%s\"", qPrintable(installedNow),
                  qPrintable(update.APKVersionName));
        return StepEnd::Failed;
    }
    bar->setValue(Progress::Installed);
    return StepEnd::Next;
}

MainWindow::StepEnd MainWindow::startApplication(HandheldUpdateState &update)
{
    UpdateRecorder *record = mService->recorder();
    QProgressBar *bar = ui->progressBarFirmware;
    record->step(QStringLiteral("start application"));
    const bool started = Adb::GetIstance()->StartApp(Adb::ApplicationComponent);
    bar->setValue(Progress::Finished);
    record->record().appAfter = update.APKVersionName;
    // Without the start the update ends here, with no box: the record says it failed.
    if (started) {
        record->done();
        QMessageBox::information(this, tr("Info"), tr("Aggiornamento Fatto!"));
    } else {
        record->failed();
    }
    return StepEnd::Over;
}

MainWindow::StepEnd MainWindow::restartApplicationAfter(const QString &reason)
{
    mService->recorder()->failed(reason);
    Adb *bridge = Adb::GetIstance();
    QString MainActivity;
    // Its result is false on every path; the name found is what counts (adb.h).
    bridge->SearchMainActivityName(&MainActivity);
    bridge->StartApp(MainActivity);
    return StepEnd::Failed;
}

bool MainWindow::radioModuleRuns(const QString &fileVersion)
{
    // The port is set up again and the module restarted, as before the first query.
    Adb *bridge = Adb::GetIstance();
    QString version;
    if (!bridge->SetTtyRadio() || !bridge->GetRadioVersion(&version)) {
        qCWarning(lcApp, "Handheld update: the radio module did not report its version after the flash");
        return false;
    }
    if (compareRadioVersion(fileVersion, version) != 0) {
        qCWarning(lcApp, "Handheld update: the radio module reports %s after the flash of %s", qPrintable(version),
                  qPrintable(fileVersion));
        return false;
    }
    return true;
}

void MainWindow::onPercentageUpDateRadioModule(int percentage)
{
    ui->progressBarFirmware->setValue(HandheldUpdate::radioProgress(percentage));
}

int MainWindow::compareAppVersion(const QString &first, const QString &second)
{
    return HandheldUpdate::compareAppVersion(first, second);
}

int MainWindow::compareRadioVersion(const QString &first, const QString &second)
{
    return HandheldUpdate::compareRadioVersion(first, second);
}
