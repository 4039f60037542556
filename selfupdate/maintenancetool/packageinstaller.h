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
// asks on the terminal). The tool waits for it.
//
// Windows: the installer program is started silently ("/S"); Windows asks for administrator
// rights as it starts. It replaces the maintenance tool itself, so it is not waited for:
// the tool ends while the installer waits for it and then installs.
class PackageInstaller
{
public:
    enum class System {
        Debian,
        Windows
    };

    struct Command {
        QString program;
        QStringList arguments;
        // Started and left running instead of waited for.
        bool detached = false;
    };

    struct Context {
        bool root = false;
        bool graphicalSession = false;
        QString pkexec; // full path, empty when not installed
        QString sudo;   // full path, empty when not installed
    };

    // The system this tool was built for.
    static System currentSystem();

    // The command that installs packagePath (an absolute path) on the given system. An empty
    // program when there is no way to become root.
    static Command command(System system, const QString &packagePath, const Context &context);
    static Command command(const QString &packagePath, const Context &context)
    {
        return command(currentSystem(), packagePath, context);
    }

    // Whether the installer runs on after the tool has ended, so that its download must stay.
    static bool installerOutlivesTool() { return currentSystem() == System::Windows; }

    // The context of this process.
    static Context currentContext();

    // Runs the command for this process: waits for it, or for a detached one only sees it
    // start. True when it ended with status 0 (was started); otherwise *error says why.
    static bool install(const QString &packagePath, QString *error);

private:
    // Starts a detached command (packageinstaller_windows.cpp, packageinstaller_posix.cpp).
    static bool startDetached(const Command &command, QString *error);
};

#endif // PACKAGEINSTALLER_H
