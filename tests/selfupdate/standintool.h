#ifndef STANDINTOOL_H
#define STANDINTOOL_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

// A stand-in maintenance tool: a small shell script named "maintenancetool" in
// its own temporary folder. It records every command line it gets (one line
// each, in "calls"), prints the reply given for "--checkupdates" and can then
// go on sleeping, as a slow tool would. use() puts its folder first on PATH.
class StandInTool
{
public:
    enum Behaviour {
        Finish,
        SleepAfterReply
    };

    StandInTool() = default;

    bool write(const QByteArray &reply, Behaviour behaviour = Finish)
    {
        if (!dir.isValid())
            return false;
        QFile replyFile(dir.filePath(QStringLiteral("reply")));
        if (!replyFile.open(QIODevice::WriteOnly) || replyFile.write(reply) != reply.size())
            return false;
        replyFile.close();

        QByteArray script = "#!/bin/sh\n";
        script += "echo \"$*\" >> '" + dir.filePath(QStringLiteral("calls")).toUtf8() + "'\n";
        script += "[ \"$1\" = --checkupdates ] || exit 0\n";
        script += "echo $$ > '" + dir.filePath(QStringLiteral("pid")).toUtf8() + "'\n";
        script += "cat '" + replyFile.fileName().toUtf8() + "'\n";
        if (behaviour == SleepAfterReply)
            script += "exec sleep 100\n";
        return writeScript(dir.filePath(QStringLiteral("maintenancetool")), script);
    }

    static bool writeScript(const QString &path, const QByteArray &script)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
            return false;
        file.close();
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // PATH with only this folder and the system's own program folders.
    QByteArray path() const { return QDir(dir.path()).absolutePath().toUtf8() + ":/usr/bin:/bin"; }
    void use() const { qputenv("PATH", path()); }

    QString program() const { return QDir(dir.path()).absoluteFilePath(QStringLiteral("maintenancetool")); }

    QStringList calls() const
    {
        QFile file(dir.filePath(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Process id of the last "--checkupdates" run, 0 before it ran.
    pid_t checkPid() const
    {
        QFile file(dir.filePath(QStringLiteral("pid")));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return pid_t(file.readAll().trimmed().toLongLong());
    }

    bool checkStillRunning() const
    {
        const pid_t pid = checkPid();
        return pid > 0 && ::kill(pid, 0) == 0;
    }

    QTemporaryDir dir;
};

// A folder with no maintenance tool in it, for PATH.
class NoTool
{
public:
    void use() const { qputenv("PATH", QDir(dir.path()).absolutePath().toUtf8() + ":/usr/bin:/bin"); }
    QTemporaryDir dir;
};

#endif // STANDINTOOL_H
