#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QtDebug>

#include "adb.h"
#include "firmwarefolder.h"
#include "maintenencetool.h"
#include "programversion.h"
#include "qled.h"
#include "repositorydownloadfile.h"
#include "servicemenu.h"
#include "updaterecorder.h"
#include "usbdfuevent.h"
#include "workerwait.h"

#include <memory>

namespace {
const char kNoValue[] = "-------------------"; // 19 hyphens
const char kNoLocator[] = "---------";         // 9 hyphens
const char kFirmwareFolder[] = "fw";

// The handheld application and where its pieces live.
const char kAppPackage[] = "com.zrorbits.solvak.ad";
const char kAppComponent[] = "com.zrorbits.solvak.ad/com.zrorbits.solvak.MainActivity";
const char kAppDataFolder[] = "/storage/sdcard1/ZR4000";
const char kBootBslPath[] = "fw/Boot_BSL";
const char kNoVersion[] = "N/D";
const int kRadioAttempts = 3;
}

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
    service = new ServiceMenu(this, ProgramVersion::displayText());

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
        service->showLastUpdate(kind);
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
        service->showLastUpdate(kind);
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
    service->showLastUpdate(kind);
}

void MainWindow::on_UpDateFirmware_pressed()
{
    UDfu->SearchDevice(false);
    ui->UpDateFirmware->setEnabled(false);
    repaint();

    deleteAllFilesInDirectory(QLatin1String(kFirmwareFolder));
    service->beginUpdate(Device);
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
    deleteAllFilesInDirectory(QLatin1String(kFirmwareFolder));
    service->endUpdate();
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
            && writeProgress.percent(report->GetPercent()))
            showWriteProgress();
        break;
    case usbdfuEvent::STR: {
        const QString *text = report->GetString();
        if (text && writeProgress.text(*text))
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
    bar->setValue(writeProgress.value());
    if (writeProgress.sector().isEmpty()) {
        bar->setFormat(QStringLiteral("%p%"));
    } else {
        bar->setFormat(tr("Attendere..") + writeProgress.sector());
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
    // A write drops every subscription to UsbDfu; without a write the one
    // made at construction is still there and is not doubled.
    connect(UDfu, &UsbDfu::FindDeviceType, this, &MainWindow::onFindDeviceType, Qt::UniqueConnection);
    UDfu->SearchDevice(true);
}

void MainWindow::fetchFirmware(const QString &remotePath)
{
    // The download writes into "fw" of the working directory.
    if (!QDir().mkpath(QLatin1String(kFirmwareFolder)))
        qWarning("Cannot create the folder %s", kFirmwareFolder);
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

    service->recorder()->step(QStringLiteral("fetch"));
    worker->start(QThread::InheritPriority);
    // Discovery is stopped and the button disabled: the window only paints and shows the
    // worker's progress and messages meanwhile.
    WorkerWait::wait(worker, this);
    *showing = false;
    bar->setFormat(format);
    bar->setTextVisible(textVisible);
    service->recorder()->fetched(worker->objectKey(), worker->objectETag());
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
    UpdateRecorder *record = service->recorder();
    fetchFirmware(remotePath);

    const QString name = FirmwareFolder::firstFile(QLatin1String(kFirmwareFolder));
    if (name.isEmpty()) {
        // Nothing was fetched; the download has told the user why.
        qWarning("No firmware file in %s after the download of \"%s\"", kFirmwareFolder, qPrintable(remotePath));
        record->failed(QStringLiteral("nothing fetched from ") + remotePath);
    } else {
        const QString image = QLatin1String(kFirmwareFolder) + QLatin1Char('/') + name;
        LoadType = loadType;
        ui->progressBarFirmware->setValue(0);
        writeProgress.reset();
        record->step(QStringLiteral("check"));
        if (UDfu->CheckFile(image, kind) != 0) {
            record->refused(UDfu->LastCheckRefusal());
        } else {
            record->step(QStringLiteral("write"));
            const bool written = UDfu->Upload(image, address) == 0;
            if (writeProgress.finish(written))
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
        if (tiWarningOpen)
            return;
        tiWarningOpen = true;
        QMessageBox::warning(this, tr("Attenzione!"), tr("Contatta il supporto tecnico"));
        tiWarningOpen = false;
        return;
    }
    ui->UpDateFirmware->setEnabled(true);
    ui->progressBarFirmware->setEnabled(true);
}

void MainWindow::on_ErrorUpDateApp_ZR4000()
{
    service->recorder()->failed();
    QMessageBox::warning(this, tr("Attenzione!"), tr("Contatta il supporto tecnico"));
    rearm();
}

void MainWindow::on_UpDateApp_ZR4000()
{
    QString RemotePath;
    QString DirApk;
    QString DirBoot_BSL;
    QString DirTXT;
    QString APKVersionName;
    QString InstalledVersion;
    QString RadioVersion;
    QString FileRadioVersion;
    QString MainActivity;
    int RetryUpdateRadioModule = 0;
    int radioResult = 0;

    Adb *bridge = Adb::GetIstance();
    UpdateRecorder *record = service->recorder();
    QProgressBar *bar = ui->progressBarFirmware;
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));

    for (const char *folder : {"ZR4000/APK", "ZR4000/BootBSL", "ZR4000/RadioFw"}) {
        RemotePath = QLatin1String(folder);
        fetchFirmware(RemotePath);
    }
    bar->setValue(3);

    const QString fw = QLatin1String(kFirmwareFolder);
    const QString apkName = FirmwareFolder::firstFile(fw, {QStringLiteral("*.apk")});
    const QString txtName = FirmwareFolder::firstFile(fw, {QStringLiteral("*.txt")});
    DirBoot_BSL = QLatin1String(kBootBslPath);
    // A fetch that brought nothing leaves the handheld untouched.
    if (apkName.isEmpty() || txtName.isEmpty() || !QFileInfo(DirBoot_BSL).isFile()) {
        qWarning("Handheld update: package, flashing program or radio firmware missing in %s", kFirmwareFolder);
        on_ErrorUpDateApp_ZR4000();
        return;
    }
    DirApk = fw + QLatin1Char('/') + apkName;
    DirTXT = fw + QLatin1Char('/') + txtName;

    QString txtFileName = txtName;
    bridge->GetFileRadioVersion(&txtFileName, &FileRadioVersion);
    bar->setValue(5);

    record->step(QStringLiteral("check"));
    bridge->GetApkVersion(&APKVersionName, DirApk);
    const int decision =
        bridge->GetAppVersion(&InstalledVersion) ? compareAppVersion(APKVersionName, InstalledVersion) : 1;
    record->record().appBefore = InstalledVersion;
    if (decision <= 0) {
        record->record().appAfter = InstalledVersion;
        record->refused(tr("Nessun aggiornamento disponibile"));
        QMessageBox::information(nullptr, tr("Aggiornamento"), tr("Nessun aggiornamento disponibile"));
        rearm();
        return;
    }

    record->step(QStringLiteral("stop application"));
    if (!bridge->StopApp(QLatin1String(kAppPackage))) {
        on_ErrorUpDateApp_ZR4000();
        return;
    }

    bar->setValue(7);
    record->step(QStringLiteral("radio port"));
    if (!bridge->SetTtyRadio()) {
        on_ErrorUpDateApp_ZR4000();
        return;
    }

    bar->setValue(9);
    record->step(QStringLiteral("radio version"));
    if (bridge->GetRadioVersion(&RadioVersion)) {
        record->record().radioBefore = RadioVersion;
        if (RadioVersion.split(QLatin1Char('.'), Qt::KeepEmptyParts).constFirst() == QLatin1String("01")) {
            record->failed(QStringLiteral("radio module major version 01"));
            bridge->SearchMainActivityName(&MainActivity);
            bridge->StartApp(MainActivity);
            on_ErrorUpDateApp_ZR4000();
            return;
        }
    } else {
        RadioVersion.clear();
    }

    bar->setValue(11);
    record->step(QStringLiteral("copy flashing program"));
    if (!bridge->UpLoadBootBSL(DirBoot_BSL)) {
        on_ErrorUpDateApp_ZR4000();
        return;
    }

    bar->setValue(13);
    record->step(QStringLiteral("copy radio firmware"));
    if (!bridge->UpLoadFwRadio(DirTXT)) {
        on_ErrorUpDateApp_ZR4000();
        return;
    }

    bar->setValue(15);
    record->record().radioAfter = RadioVersion;
    if (compareRadioVersion(FileRadioVersion, RadioVersion) > 0) {
        record->step(QStringLiteral("radio upgrade"));
        connect(bridge, &Adb::UpDatePercentage, this, &MainWindow::onPercentageUpDateRadioModule, Qt::UniqueConnection);
        RetryUpdateRadioModule = kRadioAttempts;
        do {
            radioResult = bridge->UpDateRadioModule();
            // A flash counts once the module itself reports the file's version.
            if (radioResult == 0 && !radioModuleRuns(FileRadioVersion))
                radioResult = 1;
            --RetryUpdateRadioModule;
        } while (radioResult != 0 && RetryUpdateRadioModule > 0);
        if (radioResult != 0) {
            record->failed(QStringLiteral("%1 attempts failed").arg(kRadioAttempts));
            bridge->SearchMainActivityName(&MainActivity);
            bridge->StartApp(MainActivity);
            on_ErrorUpDateApp_ZR4000();
            return;
        }
        record->record().radioAfter = FileRadioVersion;
    }

    record->step(QStringLiteral("install"));
    bridge->UnInstallApp(QLatin1String(kAppPackage));
    bar->setValue(60);
    bridge->DeletingFolder(QLatin1String(kAppDataFolder));
    bar->setValue(70);
    // A refused install must not end in "Aggiornamento Fatto!": the removed
    // application would otherwise stay missing from the handheld. The handheld's
    // own report decides: the client may fail after the install itself went
    // through (its clean-up of the copied package, a lost connection).
    if (!bridge->InstallApp(DirApk))
        qWarning("Handheld update: the install of %s reported a failure; the installed version decides",
                 qPrintable(DirApk));
    // The install counts once the handheld reports the package's version.
    record->step(QStringLiteral("installed version"));
    QString installedNow;
    // A query that brings no version at all (the bridge may have lost its connection) is
    // asked once more.
    if (!bridge->GetAppVersion(&installedNow) || installedNow.isEmpty())
        bridge->GetAppVersion(&installedNow);
    if (installedNow != APKVersionName) {
        qWarning("Handheld update: installed version \"%s\", the package has \"%s\"", qPrintable(installedNow),
                 qPrintable(APKVersionName));
        on_ErrorUpDateApp_ZR4000();
        return;
    }

    bar->setValue(90);
    record->step(QStringLiteral("start application"));
    const bool started = bridge->StartApp(QLatin1String(kAppComponent));
    bar->setValue(100);
    record->record().appAfter = APKVersionName;
    if (started) {
        record->done();
        QMessageBox::information(this, tr("Info"), tr("Aggiornamento Fatto!"));
    } else {
        record->failed();
    }
    rearm();
}

bool MainWindow::radioModuleRuns(const QString &fileVersion)
{
    // The port is set up again and the module restarted, as before the first query.
    Adb *bridge = Adb::GetIstance();
    QString version;
    if (!bridge->SetTtyRadio() || !bridge->GetRadioVersion(&version)) {
        qWarning("Handheld update: the radio module did not report its version after the flash");
        return false;
    }
    if (compareRadioVersion(fileVersion, version) != 0) {
        qWarning("Handheld update: the radio module reports %s after the flash of %s", qPrintable(version),
                 qPrintable(fileVersion));
        return false;
    }
    return true;
}

void MainWindow::onPercentageUpDateRadioModule(int percentage)
{
    const float product = float(percentage) * 40.0f;
    ui->progressBarFirmware->setValue(15 + int(double(product) / 100.0));
}

int MainWindow::compareAppVersion(const QString &first, const QString &second)
{
    const QStringList a = first.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList b = second.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'), Qt::KeepEmptyParts);
    auto number = [](const QStringList &pieces, int i) {
        if (i >= pieces.size())
            return 0;
        bool ok = false;
        const int n = pieces.at(i).toInt(&ok, 10);
        return ok ? n : 0;
    };
    const int count = qMax(a.size(), b.size());
    for (int i = 0; i < count; ++i) {
        const int x = number(a, i);
        const int y = number(b, i);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

int MainWindow::compareRadioVersion(const QString &first, const QString &second)
{
    // The C locale's decimal point "."; a text that is no number counts 0.
    const double x = first.toDouble();
    const double y = second.toDouble();
    if (x > y)
        return 1;
    if (x < y)
        return -1;
    return 0;
}
