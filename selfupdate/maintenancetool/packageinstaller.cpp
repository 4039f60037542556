#include "packageinstaller.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

PackageInstaller::Command PackageInstaller::command(const QString &packagePath, const Context &context)
{
#ifdef Q_OS_WIN
    Q_UNUSED(context);
    return Command{packagePath, QStringList()};
#else
    const QStringList apt = {
        QStringLiteral("/usr/bin/env"),
        QStringLiteral("DEBIAN_FRONTEND=noninteractive"),
        QStringLiteral("apt-get"),
        QStringLiteral("install"),
        QStringLiteral("--yes"),
        QStringLiteral("--no-remove"),
        // An edited settings file stays as the user left it.
        QStringLiteral("-o"),
        QStringLiteral("Dpkg::Options::=--force-confdef"),
        QStringLiteral("-o"),
        QStringLiteral("Dpkg::Options::=--force-confold"),
        packagePath,
    };
    QString elevate;
    if (!context.root)
        elevate = context.graphicalSession && !context.pkexec.isEmpty() ? context.pkexec : context.sudo;
    if (context.root)
        return Command{apt.first(), apt.mid(1)};
    if (elevate.isEmpty())
        return Command();
    return Command{elevate, apt};
#endif
}

PackageInstaller::Context PackageInstaller::currentContext()
{
    Context c;
#ifndef Q_OS_WIN
    c.root = ::geteuid() == 0;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    c.graphicalSession =
        !env.value(QStringLiteral("DISPLAY")).isEmpty() || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    c.pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    c.sudo = QStandardPaths::findExecutable(QStringLiteral("sudo"));
#endif
    return c;
}

bool PackageInstaller::install(const QString &packagePath, QString *error)
{
    const Command cmd = command(packagePath, currentContext());
    if (cmd.program.isEmpty()) {
        *error = QStringLiteral("installing needs administrator rights, and neither pkexec nor sudo is there");
        return false;
    }
    QProcess process;
    // The installer talks to the user (password prompt, progress) on our own terminal.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(cmd.program, cmd.arguments);
    if (!process.waitForStarted(30000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(cmd.program, process.errorString());
        return false;
    }
    // Installing has no time limit of ours: the user may take a while with a password.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("the installer (%1 %2) failed with status %3")
                     .arg(cmd.program, cmd.arguments.join(QLatin1Char(' ')))
                     .arg(process.exitCode());
        return false;
    }
    return true;
}
