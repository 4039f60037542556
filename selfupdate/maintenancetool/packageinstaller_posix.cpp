// The Debian side of PackageInstaller: who may install, and how a detached command starts.
#include "packageinstaller.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <unistd.h>

PackageInstaller::Context PackageInstaller::currentContext()
{
    Context c;
    // The effective uid decides, so a tool already run through sudo counts as root.
    c.root = ::geteuid() == 0;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A non-empty DISPLAY or WAYLAND_DISPLAY counts as a graphical session, which lets command
    // choose pkexec.
    c.graphicalSession =
        !env.value(QStringLiteral("DISPLAY")).isEmpty() || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    c.pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    // findExecutable gives an empty string when the program is not on PATH, which command treats
    // as unavailable.
    c.sudo = QStandardPaths::findExecutable(QStringLiteral("sudo"));
    return c;
}

bool PackageInstaller::startDetached(const Command &command, QString *error)
{
    if (QProcess::startDetached(command.program, command.arguments))
        return true;
    *error = QStringLiteral("cannot start %1").arg(command.program);
    return false;
}
