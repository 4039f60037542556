/*
 * Chooses and runs the system's package installer. command turns the system and a Context into a
 * program and its arguments. install runs that command either detached, through startDetached, or
 * in the foreground with this terminal forwarded, and reports any failure as text through *error.
 */
#include "packageinstaller.h"

#include <QProcess>

PackageInstaller::System PackageInstaller::currentSystem()
{
#ifdef Q_OS_WIN
    return System::Windows;
#else
    return System::Debian;
#endif
}

PackageInstaller::Command PackageInstaller::command(System system, const QString &packagePath, const Context &context)
{
    if (system == System::Windows) {
        // The silent installer runs as the program itself and is marked detached, because it
        // replaces the running tool.
        Command installer{packagePath, {QStringLiteral("/S")}};
        installer.detached = true;
        return installer;
    }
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
    // Without root, pkexec is chosen only in a graphical session and only when it was found;
    // otherwise sudo is used, and sudo may be empty too.
    if (!context.root)
        elevate = context.graphicalSession && !context.pkexec.isEmpty() ? context.pkexec : context.sudo;
    // As root, /usr/bin/env is the program and the rest of the list becomes its arguments.
    if (context.root)
        return Command{apt.first(), apt.mid(1)};
    // An empty Command tells install that no elevation program is available.
    if (elevate.isEmpty())
        return Command();
    // The elevator gets the whole list, beginning with /usr/bin/env, so DEBIAN_FRONTEND still
    // reaches apt-get after elevation.
    return Command{elevate, apt};
}

bool PackageInstaller::install(const QString &packagePath, QString *error)
{
    const Command cmd = command(packagePath, currentContext());
    if (cmd.program.isEmpty()) {
        *error = QStringLiteral("installing needs administrator rights, and neither pkexec nor sudo is there");
        return false;
    }
    if (cmd.detached)
        return startDetached(cmd, error);
    QProcess process;
    // The installer talks to the user (password prompt, progress) on our own terminal.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(cmd.program, cmd.arguments);
    // Only starting is time-limited, to 30 s; a missing elevator or program fails here.
    if (!process.waitForStarted(30000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(cmd.program, process.errorString());
        return false;
    }
    // Installing has no time limit of ours: the user may take a while with a password.
    process.waitForFinished(-1);
    // A crash and a nonzero exit both count as failure, and the message includes the full command
    // line.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("the installer (%1 %2) failed with status %3")
                     .arg(cmd.program, cmd.arguments.join(QLatin1Char(' ')))
                     .arg(process.exitCode());
        return false;
    }
    return true;
}
