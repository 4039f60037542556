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
    // Looks up the launcher component of the one user package installed and
    // writes it into `name` (left unchanged when there is none). Returns
    // false on every path, also when a name was found: the name is the
    // outcome, the result means nothing. It looks like a slip, but callers
    // are written against it - the update flow restarts the application with
    // whatever name it got and ignores the result - and a result that
    // suddenly said true would turn any caller that tests it the other way.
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
    // ended within timeouts().radioFlashMs fails, and the flashing program is
    // stopped on the handheld.
    int UpDateRadioModule();

    // Every time limit of the bridge, in milliseconds. The defaults are the
    // production values; tests shorten them with setTimeouts() so that a
    // handheld that stays silent does not cost them real half-minutes.
    struct Timeouts {
        // A child process to start, and to end.
        int startMs = 30000;
        int finishMs = 30000;
        // The package dump that looks for the launcher component to end.
        int activityDumpMs = 10000;
        // From the start of the radio port reader: when the version query is
        // sent, and how long the module's answer is waited for.
        int radioQueryDelayMs = 2000;
        int radioReplyMs = 10000;
        // One flashing attempt: a minute to bring the module into its boot
        // mode, then a second for each of the 231 packets of a full image
        // (about five minutes; a packet takes a few tens of milliseconds on
        // the module's 57600 baud line).
        int radioFlashMs = 60000 + 231 * 1000;
    };
    const Timeouts &timeouts() const { return mTimeouts; }
    void setTimeouts(const Timeouts &timeouts) { mTimeouts = timeouts; }

    // The handheld application this program keeps up to date: its package,
    // the component started after an install, and its folder on the
    // handheld's storage card.
    static const QString ApplicationPackage;
    static const QString ApplicationComponent;
    static const QString ApplicationDataFolder;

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
    QTimer mQueryTimer;
    QMetaObject::Connection mReaderConnection;

    // Error output of the last run().
    QByteArray mLastErrors;
    Timeouts mTimeouts;
    // The running flashing attempt has ended (its result or its time limit).
    bool mFlashEnded = true;
};

#endif // ADB_H
