#ifndef PACKAGEINSTALLER_H
#define PACKAGEINSTALLER_H

#include <QString>
#include <QStringList>

// Installs a downloaded package of the program with the system's own installer.
//
// Debian: "apt-get install" of the .deb file (apt resolves a changed dependency; it never
// removes another package, and a locally edited settings file is kept). Installing needs
// root: a root process runs apt-get itself; otherwise it is run through pkexec when a
// graphical session is there (the desktop asks for the password), else through sudo (which
// asks on the terminal). Windows: the installer program is started and waited for.
class PackageInstaller
{
public:
    struct Command {
        QString program;
        QStringList arguments;
    };

    struct Context {
        bool root = false;
        bool graphicalSession = false;
        QString pkexec; // full path, empty when not installed
        QString sudo;   // full path, empty when not installed
    };

    // The command that installs packagePath (an absolute path) in the given context.
    // An empty program when there is no way to become root.
    static Command command(const QString &packagePath, const Context &context);

    // The context of this process.
    static Context currentContext();

    // Runs the command for this process and waits for it. True when it ended with status 0;
    // otherwise *error says why.
    static bool install(const QString &packagePath, QString *error);
};

#endif // PACKAGEINSTALLER_H
