#ifndef ADB_H
#define ADB_H

#include <QEventLoop>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

class UpDateRadioModule;

// Bridge to the ZR4000 handheld. Every operation is one run of the debug
// bridge ("./adb/adb") or of the package tool ("./adb/aapt") as a child
// process, followed by the reading of what the tool printed. One instance for
// the whole program (GetIstance); all calls come from the GUI thread and share
// one child-process object, so no two operations may overlap.
class Adb : public QObject
{
    Q_OBJECT

public:
    explicit Adb(QObject *parent = nullptr);
    ~Adb() override;

    static Adb *GetIstance();

    // Path of a helper tool ("adb", "aapt") relative to the working directory,
    // with the platform's executable suffix. The one place where it is built.
    static QString ToolProgram(const QString &tool);

    // Application commands.
    bool IsConnected();
    bool GetAppVersion(QString *version);
    int GetApkVersion(QString *version, QString fileName);
    bool StopApp(QString AppName);
    bool UnInstallApp(QString AppName);
    bool InstallApp(QString AppName);
    bool StartApp(QString ActivityName);
    bool GetPackageList(QStringList *packageList);
    bool SearchMainActivityName(QString *name);
    bool DeletingFolder(QString FileName);

    // Radio module. The uploads succeed only when the bridge reports the
    // file copied (exit status 0, no error from the client).
    bool SetTtyRadio();
    bool UpLoadBootBSL(QString path);
    bool UpLoadFwRadio(QString path);
    bool GetFileRadioVersion(QString *fileName, QString *version);
    bool GetRadioVersion(QString *version);
    // One flashing attempt, 0 success, 1 failure. An attempt that has not
    // ended within radioFlashLimit() fails, and the flashing program is
    // stopped on the handheld.
    int UpDateRadioModule();

    // Longest run of one flashing attempt, in milliseconds. The default
    // allows a minute for the start and a second for each packet of a full
    // image (about five minutes); a packet takes a few tens of milliseconds
    // on the module's 57600 baud line.
    static const int DefaultRadioFlashLimitMs;
    int radioFlashLimit() const { return radioFlashLimitMs; }
    void setRadioFlashLimit(int ms) { radioFlashLimitMs = ms; }

signals:
    void UpDatePercentage(int Percentage);

private slots:
    void handleReadyRead();
    void sendCommand();
    void onNewPacketReceived(int count);
    void onUpgradeFinished(bool success);

private:
    enum LinesMode {
        KeepEmptyLines,
        DropEmptyLines
    };

    bool run(const QString &tool, const QStringList &arguments, int finishMs, QByteArray *output);
    // Copies a local file to the handheld; true when the bridge says it did.
    bool push(const QString &local, const QString &remote);
    static QStringList splitLines(const QByteArray &output, LinesMode mode);

    QProcess adb;
    QMutex adbMutex;
    static Adb *instance;
    QString RadioModuleVersion;
    ::UpDateRadioModule *mUpDateRadioModule = nullptr;
    QEventLoop Wait;

    // Single-shot timer that sends the version query to the module; stopped
    // when the wait of GetRadioVersion ends, so a late query never reaches the
    // port (it could otherwise land while a flashing attempt runs).
    QTimer queryTimer;
    QMetaObject::Connection readerConnection;

    // Error output of the last run().
    QByteArray lastErrors;
    int radioFlashLimitMs = DefaultRadioFlashLimitMs;
    // The running flashing attempt has ended (its result or its time limit).
    bool flashEnded = true;
};

#endif // ADB_H
