#ifndef HANDHELD_H
#define HANDHELD_H

#include "scenario.h"

#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>

class AdbConnection;
class FlashJob;

// The emulated ZR4000: its files, installed packages, the radio module on
// /dev/ttyS4 with I/O line 67, and a small shell that runs the commands the
// service program sends.
class Handheld : public QObject
{
    Q_OBJECT

public:
    explicit Handheld(const Scenario &scenario, QObject *parent = nullptr);

    bool present() const { return scenario.devicePresent; }
    QString serial() const { return scenario.serial; }
    QString deviceState() const { return scenario.deviceState; }

    // One line per event, to the log file and, when verbose, to stderr.
    void log(const QString &event);
    static QString printable(const QByteArray &bytes);

    // File sync.
    quint32 statPath(const QString &path, quint32 *size, quint32 *mtime) const;
    bool storeFile(const QString &path, const QByteArray &data, quint32 mode, QString *error);

    // Runs one shell command line; the output goes to the connection, which
    // is finished when the command has ended.
    void runShell(const QByteArray &commandLine, AdbConnection *connection);

private:
    struct File {
        QByteArray data;
        quint32 mode = 0644;
        quint32 mtime = 0;
    };
    struct Package {
        QString name;
        QString version;
        int versionCode = 1;
        QStringList launchers;
    };
    struct Result {
        QByteArray output;
        int status = 0;
        bool async = false; // the command keeps the connection and ends it later
    };

    static QString cleanPath(const QString &path, const QString &cwd = QStringLiteral("/"));
    void makeDirs(const QString &dir);
    Result runLine(const QByteArray &line, AdbConnection *connection, QString *cwd);
    Result runCommand(QStringList argv, AdbConnection *connection, QString *cwd);
    Result writeTo(const QString &path, const QByteArray &data);

    Result dumpsys(const QStringList &argv);
    Result pm(const QStringList &argv);
    Result am(const QStringList &argv);
    Result rm(const QStringList &argv, const QString &cwd);
    Result chmod(const QStringList &argv, const QString &cwd);
    Result stty(const QStringList &argv);
    Result cat(const QStringList &argv, const QString &cwd, AdbConnection *connection);
    Result bootBsl(const QString &path, AdbConnection *connection);
    Result killall(const QStringList &argv);

    void portWrite(const QByteArray &bytes);
    void radioAnswer();
    bool readBadging(const QString &file, Package *package, QString *error);

    Scenario scenario;
    QTemporaryDir workDir;
    QFile logOut;
    QMap<QString, File> files;
    QSet<QString> dirs;
    QMap<QString, Package> packages; // user-installed, by name
    QList<QPointer<AdbConnection>> portReaders;
    bool ttyConfigured = false;
    int gpioValue = 1;
    int flashAttempts = 0;
    bool flashing = false;
    QString radioVersion;
    QList<QPointer<FlashJob>> flashers; // runs of Boot_BSL, while they last
};

#endif // HANDHELD_H
