#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QString>

#include "usbdfu.h"
#include "writeprogress.h"

class ServiceMenu;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

// The program's only window: the device panel (picture, identity fields,
// association lamps), the update button with its progress bar and the
// "Istruzioni" menu. Its layout comes from mainwindow.ui. It owns the device
// access (UsbDfu), follows what polling finds and runs the connection and
// update procedures of the model found.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // What kind of image is being written; progress is shown only for the
    // three firmware kinds.
    enum LoadType_TypeDef {
        LOAD_TABLE = 0,
        LOAD_BL = 1,
        LOAD_KVR7_FW = 2,
        LOAD_ZR143_FW = 3,
        LOAD_ZR143_TABLE = 4,
        LOAD_KVR8_TABLE = 5,
        LOAD_KVR8_BL = 6,
        LOAD_KVR8_FW = 7,
        LOAD_ZR4000_APP = 8
    };
    Q_ENUM(LoadType_TypeDef)

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The no-device panel: hyphens in every identity field, lamps off,
    // button and progress bar disabled, connect prompt shown, no picture.
    // Idempotent; runs on every poll tick while nothing is attached.
    void on_Connection_Null();

    // Collars and tracker in their DFU boot loader: attach and show the
    // identity; fetch, check and write the current firmware.
    void on_Connection_KVR7();
    void on_Connection_ZR143();
    void on_Connection_KVR8();
    void on_UpDateFirmware_KVR7();
    void on_UpDateFirmware_ZR143();
    void on_UpDateFirmware_KVR8();

    // The handheld: its application version, the update of application and
    // radio module, and the failure exit shared by the failing steps.
    void on_Connection_ZR4000();
    void on_UpDateApp_ZR4000();
    void on_ErrorUpDateApp_ZR4000();
    // 1 when the first version is newer, -1 when the second is, 0 when equal:
    // HandheldUpdate::compareAppVersion and compareRadioVersion.
    int compareAppVersion(const QString &first, const QString &second);
    int compareRadioVersion(const QString &first, const QString &second);

    // Deletes the plain files directly inside `path` (not hidden or system
    // files, nothing in sub-folders). Problems go to the debug log only.
    void deleteAllFilesInDirectory(const QString &path);

public slots:
    void onRepositoryMessage(QString Msg);
    void on_UpDateFirmware_pressed();
    void onFindDeviceType(UsbDfu::usbDfuDevice_TypeDef kind);

private slots:
    void onPercentageUpDateRadioModule(int percentage);
    // Instruction dialogs of the menu (connected by object name).
    void on_actionZR4000_SOLVAK_triggered();
    void on_actionZR143_MURANE_triggered();
    void on_actionKVR7000_DASK_triggered();
    void on_actionKVR8000_KORVEX_triggered();

protected:
    void customEvent(QEvent *event) override;

private:
    // What the handheld update learns on its way, handed from step to step.
    struct HandheldUpdateState {
        QString DirApk;           // "fw/" + the package file
        QString DirBoot_BSL;      // "fw/Boot_BSL", the flashing program
        QString DirTXT;           // "fw/" + the radio firmware file
        QString APKVersionName;   // version of the package file
        QString InstalledVersion; // version of the application on the handheld
        QString RadioVersion;     // the module's; empty when it did not answer
        QString FileRadioVersion; // from the radio firmware file's name
    };
    // How a step of the handheld update ends: the next step follows, the
    // update is over (refused, done, or ended without the success box), or it
    // failed and leaves through on_ErrorUpDateApp_ZR4000.
    enum class StepEnd {
        Next,
        Over,
        Failed
    };
    // The steps of on_UpDateApp_ZR4000, in their order.
    StepEnd fetchHandheldFiles(HandheldUpdateState &update);
    StepEnd decideHandheldUpdate(HandheldUpdateState &update);
    StepEnd prepareRadioModule(HandheldUpdateState &update);
    StepEnd sendRadioFiles(HandheldUpdateState &update);
    StepEnd upgradeRadioModule(HandheldUpdateState &update);
    StepEnd installApplication(HandheldUpdateState &update);
    StepEnd startApplication(HandheldUpdateState &update);
    // A failed step that leaves the handheld's application stopped: the failure
    // is recorded with `reason` and the application started again through the
    // launcher component found on the handheld.
    StepEnd restartApplicationAfter(const QString &reason);

    // One repository folder into "fw"; returns when the download has ended. The window
    // keeps painting meanwhile and the progress bar shows the download.
    void fetchFirmware(const QString &remotePath);
    // Common part of the collar and tracker updates, once the folder is known.
    void updateFirmware(UsbDfu::usbDfuDevice_TypeDef kind, LoadType_TypeDef loadType, uint32_t address,
                        const QString &remotePath);
    // The radio module, queried again, reports the version `fileVersion`.
    bool radioModuleRuns(const QString &fileVersion);
    // The progress bar as the running image write has it.
    void showWriteProgress();
    // Back to device search, subscribed exactly once to detection (see the
    // definition: a write drops every subscription).
    void rearm();
    // Both collars: attach, fill the identity panel in table order and
    // enable the panel. False, with the panel untouched, when not attached.
    bool showCollarIdentity(UsbDfu::usbDfuDevice_TypeDef kind);

    Ui::MainWindow *ui;
    UsbDfu *UDfu = nullptr;
    LoadType_TypeDef LoadType = LOAD_TABLE;
    UsbDfu::usbDfuDevice_TypeDef Device = UsbDfu::USBDFU_DEVICE_NULL;
    // Phase and percentage of the image write, from the library's reports.
    WriteProgress mWriteProgress;
    // The handheld's "TI" warning is on screen (polling repeats the
    // connection every tick; the warning is not stacked).
    bool mTiWarningOpen = false;
    // Service record: history of the updates, its menu, the support report.
    ServiceMenu *mService = nullptr;
};

#endif // MAINWINDOW_H
