/*
 * Simulates the handheld's shell, file system, packages and radio module in memory. runShell
 * tokenizes each shell command line, runs its commands with redirection and chaining by && or ;,
 * writes their output and finishes the connection, unless a command went asynchronous as a port
 * reader or flashing job. The files map and dirs set are shared by the shell commands, sync pushes
 * and statPath. The radio answers writes to its port with a timed reply to every open cat reader,
 * and flash runs set radioVersion from the Scenario's outcome.
 */
#include "handheld.h"

#include "adbconnection.h"
#include "flashjob.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

namespace {

// Writing to this path may trigger a radio reply, and cat on it keeps the connection open as a
// reader.
const QString RadioPort = QStringLiteral("/dev/ttyS4");
// Writing 0 and then any other value here is logged as a radio reset.
const QString RadioLine = QStringLiteral("/sys/class/gpio/gpio67/value");
// Boot_BSL reads this firmware image; its version text becomes the radio version after a
// successful run.
const QString RadioFirmware = QStringLiteral("/data/RFM_Palmare.txt");
const QString AppFolder = QStringLiteral("/storage/sdcard1/ZR4000");
// Default launcher class when the scenario names no launchers.
const QString MainActivityClass = QStringLiteral("com.zrorbits.solvak.MainActivity");

// op marks real operators, so a quoted ";" stays an ordinary word.
struct Token {
    QByteArray text;
    bool op = false;
};

// Splits a command line as the handheld's shell does, for the forms the
// service program uses: blanks, single and double quotes, backslash escapes,
// and the operators "&&", ";", ">" and "<".
QList<Token> tokenize(const QByteArray &line)
{
    QList<Token> out;
    QByteArray word;
    bool inWord = false;
    char quote = 0;
    // A word is emitted only if one was started, so '' yields an empty word while runs of blanks
    // yield nothing.
    auto push = [&]() {
        if (inWord)
            out.append({word, false});
        word.clear();
        inWord = false;
    };
    for (int i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        // Inside quotes every character is literal until the same quote character returns; single
        // and double quotes behave alike. An unclosed quote runs to the end of the line.
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            push();
        } else if (c == '&' && i + 1 < line.size() && line.at(i + 1) == '&') {
            push();
            out.append({"&&", true});
            ++i;
        } else if (c == ';') {
            push();
            out.append({";", true});
        } else if (c == '>') {
            push();
            // ">>" is treated like ">", so appending and overwriting are not told apart.
            if (i + 1 < line.size() && line.at(i + 1) == '>')
                ++i;
            out.append({">", true});
        } else if (c == '<') {
            push();
            out.append({"<", true});
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line.at(++i);
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    push();
    return out;
}

// Hex id of at most seven digits for the dumpsys listing, the same for the same seed and salt.
QString hexId(const QString &seed, int salt)
{
    return QString::number((qHash(seed) ^ uint(salt * 2654435761u)) & 0xfffffff, 16);
}

} // namespace

// Starts with a fixed set of system directories. Adds the app package, its launchers and its
// settings file when the scenario installs it, then the user packages at version 1.0 with no
// launchers.
Handheld::Handheld(const Scenario &scenario, QObject *parent)
    : QObject(parent)
    , scenario(scenario)
    , radioVersion(scenario.radioVersion)
{
    if (!scenario.logFile.isEmpty()) {
        logOut.setFileName(scenario.logFile);
        // A log file that cannot be opened is only reported on stderr, and the emulator runs
        // without it.
        if (!logOut.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            std::fprintf(stderr, "handheld-emulator: cannot write log %s\n", qPrintable(scenario.logFile));
    }
    for (const char *dir :
         {"/", "/data", "/data/local", "/data/local/tmp", "/dev", "/sdcard", "/storage", "/storage/sdcard1", "/sys",
          "/sys/class", "/sys/class/gpio", "/sys/class/gpio/gpio67", "/system", "/system/bin"})
        dirs.insert(QString::fromLatin1(dir));

    if (scenario.appInstalled) {
        Package app;
        app.name = scenario.appPackage;
        app.version = scenario.appVersion;
        app.versionCode = 300;
        app.launchers = scenario.launchers.isEmpty()
                            ? QStringList{scenario.appPackage + QLatin1Char('/') + MainActivityClass}
                            : scenario.launchers;
        packages.insert(app.name, app);
        makeDirs(AppFolder);
        files.insert(AppFolder + QStringLiteral("/settings.xml"), File{"<settings/>\n", 0660, 0});
    }
    for (const QString &name : scenario.userPackages) {
        Package p;
        p.name = name;
        p.version = QStringLiteral("1.0");
        packages.insert(name, p);
    }
}

// Each event is one line, flushed at once so the file stays current; verbose also copies it to
// stderr.
void Handheld::log(const QString &event)
{
    const QString line = event + QLatin1Char('\n');
    if (logOut.isOpen()) {
        logOut.write(line.toUtf8());
        logOut.flush();
    }
    if (scenario.verbose) {
        std::fputs(qPrintable(QStringLiteral("handheld-emulator: ") + line), stderr);
        std::fflush(stderr);
    }
}

// Makes bytes fit a one-line log; e.g. the bytes a, CR, LF and 0x07 become the text a\r\n\x07, and
// a backslash is doubled so escapes stay unambiguous.
QString Handheld::printable(const QByteArray &bytes)
{
    QString out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\t')
            out += QStringLiteral("\\t");
        else if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (c < 0x20 || c >= 0x7f)
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(char(c));
    }
    return out;
}

// Resolves against cwd and normalizes; e.g. "../tmp/x" in "/data/local" gives "/data/tmp/x", and
// an empty path gives cwd. A result above the root or not absolute comes back empty, which callers
// treat as invalid.
QString Handheld::cleanPath(const QString &path, const QString &cwd)
{
    QString full = path.startsWith(QLatin1Char('/')) ? path : cwd + QLatin1Char('/') + path;
    full = QDir::cleanPath(full);
    if (full.startsWith(QLatin1String("/..")) || !full.startsWith(QLatin1Char('/')))
        return QString();
    return full;
}

// Adds dir and each missing ancestor, stopping at the first known one. The loop ends because "/"
// is always in dirs: the constructor adds it, rm never removes it, and the parent of "/" is "/".
void Handheld::makeDirs(const QString &dir)
{
    QString d = dir;
    while (!d.isEmpty() && !dirs.contains(d)) {
        dirs.insert(d);
        d = QFileInfo(d).path();
    }
}

// Directories report mode 040771 and size 4096. Files report a regular-file mode with their
// permission bits, their size and their stored time, e.g. 0100755 for a file with mode 0755.
// Anything else reports zeros.
quint32 Handheld::statPath(const QString &path, quint32 *size, quint32 *mtime) const
{
    const QString p = cleanPath(path);
    *size = 0;
    *mtime = 0;
    if (dirs.contains(p)) {
        *size = 4096;
        return 040771;
    }
    auto it = files.constFind(p);
    if (it == files.constEnd())
        return 0;
    *size = quint32(it->data.size());
    *mtime = it->mtime;
    return 0100000 | (it->mode & 07777);
}

// Scenario-listed prefixes are refused as read-only. Invalid paths, existing directories and the
// /dev, /sys and /system trees are refused as denied. Otherwise parent directories are created and
// any existing file is replaced, keeping only the permission bits of mode and the current time.
bool Handheld::storeFile(const QString &path, const QByteArray &data, quint32 mode, QString *error)
{
    const QString p = cleanPath(path);
    for (const QString &refused : scenario.pushRefused) {
        if (!p.isEmpty() && p.startsWith(refused)) {
            *error = QStringLiteral("couldn't create file: Read-only file system");
            log(QStringLiteral("push-refused ") + path);
            return false;
        }
    }
    if (p.isEmpty() || dirs.contains(p) || p.startsWith(QLatin1String("/dev/")) || p.startsWith(QLatin1String("/sys/"))
        || p.startsWith(QLatin1String("/system/"))) {
        *error = QStringLiteral("couldn't create file: Permission denied");
        log(QStringLiteral("push-refused ") + path);
        return false;
    }
    makeDirs(QFileInfo(p).path());
    files.insert(p, File{data, mode & 07777, quint32(QDateTime::currentSecsSinceEpoch())});
    log(QStringLiteral("push %1 %2").arg(p).arg(data.size()));
    return true;
}

// Each shell service starts in "/" with its own cwd, so a cd only affects the rest of that line.
// An absent handheld ends the connection with no output.
void Handheld::runShell(const QByteArray &commandLine, AdbConnection *connection)
{
    log(QStringLiteral("shell ") + printable(commandLine));
    if (!present()) {
        connection->finish();
        return;
    }
    QString cwd = QStringLiteral("/");
    const Result r = runLine(commandLine, connection, &cwd);
    if (!r.async)
        connection->finish();
}

// Runs the commands between && and ; with a shared cwd. Returns the last result that ran, or the
// first asynchronous result, in which case the rest of the line is not run.
Handheld::Result Handheld::runLine(const QByteArray &line, AdbConnection *connection, QString *cwd)
{
    const QList<Token> tokens = tokenize(line);
    Result last;
    int i = 0;
    bool run = true;
    while (i < tokens.size()) {
        QStringList argv;
        QString redirect;
        bool hasRedirect = false;
        // A command ends at && or ;, while > and < stay in it with their target words.
        while (i < tokens.size() && !(tokens.at(i).op && tokens.at(i).text != ">" && tokens.at(i).text != "<")) {
            // The word after < is skipped; a < with nothing after it is ignored.
            if (tokens.at(i).op && tokens.at(i).text == "<") { // input is not used
                if (i + 1 < tokens.size() && !tokens.at(i + 1).op)
                    ++i;
            } else if (tokens.at(i).op) { // ">"
                hasRedirect = true;
                // A > with no word after it still redirects, to an empty name that cleanPath turns
                // into cwd.
                if (i + 1 < tokens.size() && !tokens.at(i + 1).op)
                    redirect = QString::fromUtf8(tokens.at(++i).text);
            } else {
                argv.append(QString::fromUtf8(tokens.at(i).text));
            }
            ++i;
        }
        // The separator after a command decides whether the next one runs; it is empty at the end
        // of the line.
        const QByteArray separator = i < tokens.size() ? tokens.at(i++).text : QByteArray();

        if (run && !argv.isEmpty()) {
            // Redirected commands get no connection, so cat of the port, Boot_BSL and sh -c fail
            // there instead of going asynchronous.
            Result r = runCommand(argv, hasRedirect ? nullptr : connection, cwd);
            // Output goes to the file, and only a write error reaches the client; a target that
            // cleanPath rejects gets the can't-create message and status 1.
            if (hasRedirect && !r.async) {
                const QString target = cleanPath(redirect, *cwd);
                if (target.isEmpty()) {
                    r.output = "/system/bin/sh: can't create " + redirect.toUtf8() + ": No such file or directory\n";
                    r.status = 1;
                } else {
                    const Result w = writeTo(target, r.output);
                    r.output = w.output;
                    if (w.status)
                        r.status = w.status;
                }
            }
            // Output is written whatever the status, matching a shell that prints errors inline.
            if (!r.output.isEmpty())
                connection->writeText(r.output);
            if (r.async)
                return r;
            last = r;
        }
        // After a failure every following && command is skipped until a ; resets run; e.g. in "cd
        // /nope && a ; b" a is skipped and b runs. Skipped commands leave last unchanged.
        if (separator == "&&")
            run = run && last.status == 0;
        else
            run = true;
    }
    return last;
}

// Picks the emulated command by its first word. Unknown names give status 127 with a not-found
// message, and a slash path to an existing file other than Boot_BSL gives status 126.
Handheld::Result Handheld::runCommand(QStringList argv, AdbConnection *connection, QString *cwd)
{
    const QString name = argv.constFirst();
    Result r;
    if (name == QLatin1String("dumpsys"))
        return dumpsys(argv);
    if (name == QLatin1String("pm"))
        return pm(argv);
    if (name == QLatin1String("am"))
        return am(argv);
    if (name == QLatin1String("rm"))
        return rm(argv, *cwd);
    if (name == QLatin1String("chmod"))
        return chmod(argv, *cwd);
    if (name == QLatin1String("/busybox") && argv.value(1) == QLatin1String("stty"))
        return stty(argv);
    if (name == QLatin1String("/busybox") && argv.value(1) == QLatin1String("killall"))
        return killall(argv);
    if (name == QLatin1String("cat"))
        return cat(argv, *cwd, connection);
    if (name == QLatin1String("echo")) {
        argv.removeFirst();
        // Arguments are joined with single spaces, so quoting or extra blanks in the line are not
        // kept.
        r.output = argv.join(QLatin1Char(' ')).toUtf8() + '\n';
        return r;
    }
    if (name == QLatin1String("true"))
        return r;
    if (name == QLatin1String("sh") && argv.value(1) == QLatin1String("-c") && argv.size() >= 3) {
        QString innerCwd = *cwd;
        if (!connection) {
            // Output redirected by the caller: collect it.
            r.output = QByteArray();
            r.status = 1;
            log(QStringLiteral("sh -c with redirected output is not emulated"));
            return r;
        }
        // The inner line runs in a copy of cwd, so a cd inside sh -c does not leak out.
        return runLine(argv.at(2).toUtf8(), connection, &innerCwd);
    }
    // cd without an argument goes to "/"; an unknown directory gives status 2 and leaves cwd as it
    // was.
    if (name == QLatin1String("cd")) {
        const QString dir = cleanPath(argv.value(1, QStringLiteral("/")), *cwd);
        if (!dirs.contains(dir)) {
            r.output = "/system/bin/sh: cd: " + argv.value(1).toUtf8() + ": No such file or directory\n";
            r.status = 2;
        } else {
            *cwd = dir;
        }
        return r;
    }
    const QString path = cleanPath(name, *cwd);
    // Boot_BSL is recognized by file name in any directory, but only when invoked with a slash,
    // e.g. "./Boot_BSL"; a bare name is reported as not found.
    if (name.contains(QLatin1Char('/')) && QFileInfo(path).fileName() == QLatin1String("Boot_BSL")) {
        if (!connection) {
            r.status = 1;
            return r;
        }
        return bootBsl(path, connection);
    }
    if (name.contains(QLatin1Char('/')) && files.contains(path)) {
        r.output = "/system/bin/sh: " + name.toUtf8() + ": can't execute: Permission denied\n";
        r.status = 126;
        return r;
    }
    r.output = "/system/bin/sh: " + name.toUtf8() + ": not found\n";
    r.status = 127;
    return r;
}

// Target of > redirection. The radio port passes the bytes to portWrite, and the GPIO file records
// a level. Device, sysfs and directory targets are refused; anything else becomes a 0644 file,
// replacing an existing one.
Handheld::Result Handheld::writeTo(const QString &path, const QByteArray &data)
{
    Result r;
    if (path == RadioPort) {
        portWrite(data);
    } else if (path == RadioLine) {
        // Anything other than exactly "0" after trimming counts as 1, so both "1\n" and "5" raise
        // the line.
        const int value = data.trimmed() == "0" ? 0 : 1;
        log(QStringLiteral("gpio67 %1").arg(value));
        // Only a change from 0 to 1 is logged as a reset.
        if (gpioValue == 0 && value == 1)
            log(QStringLiteral("radio-reset"));
        gpioValue = value;
    } else if (path.startsWith(QLatin1String("/dev/")) || path.startsWith(QLatin1String("/sys/"))
               || dirs.contains(path)) {
        r.output = "/system/bin/sh: can't create " + path.toUtf8() + ": Permission denied\n";
        r.status = 1;
    } else {
        makeDirs(QFileInfo(path).path());
        files.insert(path, File{data, 0644, quint32(QDateTime::currentSecsSinceEpoch())});
    }
    return r;
}

// Only "dumpsys package [name]" is emulated. A configured dumpsys file is returned as it is;
// otherwise a listing of the matching packages is generated. Every outcome has status 0.
Handheld::Result Handheld::dumpsys(const QStringList &argv)
{
    Result r;
    if (argv.value(1) != QLatin1String("package")) {
        r.output = "Can't find service: " + argv.value(1).toUtf8() + "\n";
        return r;
    }
    const QString wanted = argv.value(2);
    if (!scenario.dumpsysFile.isEmpty()) {
        QFile f(scenario.dumpsysFile);
        // An unreadable dumpsys file gives empty output, still with status 0.
        if (f.open(QIODevice::ReadOnly))
            r.output = f.readAll();
        return r;
    }
    QList<Package> shown;
    for (const Package &p : qAsConst(packages))
        if (wanted.isEmpty() || p.name == wanted)
            shown.append(p);
    if (shown.isEmpty()) {
        r.output = "Dexopt state:\n  Unable to find package: " + wanted.toUtf8() + "\n";
        return r;
    }

    QByteArray out = "Activity Resolver Table:\n";
    const char *sections[] = {"  Non-Data Actions:\n", "  Schemes:\n      package:\n", "  Full MIME Types:\n"};
    int section = 0;
    // Every launcher gets a resolver entry. The first goes under Non-Data Actions, the second
    // under Schemes and all later ones under Full MIME Types, with ids drawn from the component
    // and its position.
    for (const Package &p : shown) {
        for (const QString &component : p.launchers) {
            out += section > 0 ? "\n" : "";
            out += sections[qMin(section, 2)];
            out += "      android.intent.action.MAIN:\n";
            out += "        " + hexId(component, section).toUtf8() + ' ' + component.toUtf8() + " filter "
                   + hexId(component, section + 7).toUtf8() + '\n';
            out += "          Action: \"android.intent.action.MAIN\"\n";
            out += "          Category: \"android.intent.category.LAUNCHER\"\n";
            ++section;
        }
    }
    out += "\nKey Set Manager:\n";
    for (const Package &p : shown)
        out += "  [" + p.name.toUtf8() + "]\n      Signing KeySets: 51\n";
    out += "\nPackages:\n";
    // User ids count up from 10057 in the order of the shown packages, so they depend on which
    // packages are shown.
    int uid = 10057;
    for (const Package &p : shown) {
        const QByteArray n = p.name.toUtf8();
        out += "  Package [" + n + "] (" + hexId(p.name, 3).toUtf8() + "):\n";
        out += "    userId=" + QByteArray::number(uid++) + "\n";
        out += "    pkg=Package{" + hexId(p.name, 4).toUtf8() + ' ' + n + "}\n";
        out += "    codePath=/data/app/" + n + "-1\n";
        out += "    resourcePath=/data/app/" + n + "-1\n";
        out += "    legacyNativeLibraryDir=/data/app/" + n + "-1/lib\n";
        out += "    primaryCpuAbi=null\n";
        out += "    versionCode=" + QByteArray::number(p.versionCode) + " minSdk=19 targetSdk=22\n";
        // versionName is left out for a package with no version text.
        if (!p.version.isEmpty())
            out += "    versionName=" + p.version.toUtf8() + "\n";
        out += "    splits=[base]\n";
        out += "    applicationInfo=ApplicationInfo{" + hexId(p.name, 5).toUtf8() + ' ' + n + "}\n";
        out += "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]\n";
        out += "    dataDir=/data/user/0/" + n + "\n";
        out += "    timeStamp=2026-11-02 09:14:55\n";
        out += "    firstInstallTime=2026-11-02 09:14:56\n";
        out += "    User 0: ceDataInode=0 installed=true hidden=false suspended=false stopped=false notLaunched=false "
               "enabled=0\n";
    }
    r.output = out;
    return r;
}

// Uses the scenario's program, else ./adb/aapt, else aapt from PATH. Name, versionCode and
// versionName come from the package line, and at most the first launchable activity becomes the
// launcher.
bool Handheld::readBadging(const QString &file, Package *package, QString *error)
{
    QString program = scenario.aaptProgram;
    if (program.isEmpty())
        program = QFileInfo::exists(QStringLiteral("./adb/aapt"))
                      ? QStringLiteral("./adb/aapt")
                      : QStandardPaths::findExecutable(QStringLiteral("aapt"));
    if (program.isEmpty()) {
        *error = QStringLiteral("no package tool");
        return false;
    }
    QProcess aapt;
    aapt.start(program, {QStringLiteral("dump"), QStringLiteral("badging"), file});
    // Starting and running are each given 30 seconds; on timeout the process is killed and briefly
    // awaited before failing.
    if (!aapt.waitForStarted(30000) || !aapt.waitForFinished(30000)) {
        aapt.kill();
        aapt.waitForFinished(5000);
        *error = QStringLiteral("package tool did not run");
        return false;
    }
    const QString out = QString::fromUtf8(aapt.readAllStandardOutput());
    // Static, so each pattern is compiled once; MultilineOption lets ^ match at the start of any
    // output line.
    static const QRegularExpression head(
        QStringLiteral("^package: name='([^']+)' versionCode='(\\d*)' versionName='([^']*)'"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression launchable(QStringLiteral("^launchable-activity: name='([^']+)'"),
                                               QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = head.match(out);
    if (!m.hasMatch()) {
        *error = QStringLiteral("not a package");
        return false;
    }
    package->name = m.captured(1);
    package->versionCode = m.captured(2).toInt();
    package->version = m.captured(3);
    package->launchers.clear();
    const QRegularExpressionMatch l = launchable.match(out);
    if (l.hasMatch()) {
        QString activity = l.captured(1);
        package->launchers.append(package->name + QLatin1Char('/') + activity);
    }
    return true;
}

Handheld::Result Handheld::pm(const QStringList &argv)
{
    Result r;
    const QString verb = argv.value(1);
    if (verb == QLatin1String("list") && argv.value(2) == QLatin1String("packages")) {
        // Without -3 three fixed system names come first; the emulated packages are always listed.
        const bool userOnly = argv.mid(3).contains(QStringLiteral("-3"));
        if (!userOnly)
            r.output += "package:android\npackage:com.android.settings\npackage:com.android.systemui\n";
        for (const Package &p : qAsConst(packages))
            r.output += "package:" + p.name.toUtf8() + '\n';
        return r;
    }
    if (verb == QLatin1String("install")) {
        // Options are the words between install and the last word, which is the pushed file's
        // path; e.g. "pm install -r /data/local/tmp/a.apk" gives options ["-r"].
        const QStringList options = argv.mid(2, argv.size() - 3);
        const QString path = cleanPath(argv.size() > 2 ? argv.last() : QString());
        auto it = files.constFind(path);
        if (argv.size() < 3 || it == files.constEnd()) {
            r.output = "Failure [INSTALL_FAILED_INVALID_URI]\n";
            r.status = 1;
            log(QStringLiteral("install-failed missing ") + path);
            return r;
        }
        // The pushed bytes exist only in memory, so they are written to a real file in workDir for
        // the package tool to read.
        const QString copy = workDir.filePath(QStringLiteral("install.apk"));
        QFile f(copy);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(it->data) != it->data.size()) {
            r.output = "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n";
            r.status = 1;
            return r;
        }
        f.close();
        Package p;
        QString error;
        if (!readBadging(copy, &p, &error)) {
            r.output = "Failure [INSTALL_PARSE_FAILED_NOT_APK]\n";
            r.status = 1;
            log(QStringLiteral("install-failed ") + error);
            return r;
        }
        // The scenario's forced failure comes after parsing, so a file that is not a package still
        // reports NOT_APK.
        if (scenario.installFails) {
            r.output = "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n";
            r.status = 1;
            log(QStringLiteral("install-failed scenario ") + p.name);
            return r;
        }
        // Reinstalling needs -r, and then the new record replaces the old one.
        if (packages.contains(p.name) && !options.contains(QStringLiteral("-r"))) {
            r.output = "Failure [INSTALL_FAILED_ALREADY_EXISTS]\n";
            r.status = 1;
            log(QStringLiteral("install-failed already-exists ") + p.name);
            return r;
        }
        // The scenario can override the version that an install records.
        if (!scenario.installedVersion.isEmpty())
            p.version = scenario.installedVersion;
        packages.insert(p.name, p);
        log(QStringLiteral("install %1 %2").arg(p.name, p.version));
        r.output = "Success\n";
        return r;
    }
    if (verb == QLatin1String("uninstall")) {
        const QString name = argv.value(2);
        if (!packages.remove(name)) {
            r.output = "Failure [DELETE_FAILED_INTERNAL_ERROR]\n";
            r.status = 1;
            log(QStringLiteral("uninstall-failed ") + name);
            return r;
        }
        log(QStringLiteral("uninstall ") + name);
        r.output = "Success\n";
        return r;
    }
    r.output = "Error: unknown command '" + verb.toUtf8() + "'\n";
    r.status = 1;
    return r;
}

Handheld::Result Handheld::am(const QStringList &argv)
{
    Result r;
    // force-stop only logs.
    if (argv.value(1) == QLatin1String("force-stop") && argv.size() == 3) {
        log(QStringLiteral("force-stop ") + argv.at(2));
        return r;
    }
    // start -n always keeps status 0; an unknown activity only adds the Error lines to the output.
    if (argv.value(1) == QLatin1String("start") && argv.value(2) == QLatin1String("-n") && argv.size() == 4) {
        const QString component = argv.at(3);
        r.output = "Starting: Intent { cmp=" + component.toUtf8() + " }\n";
        // The package is looked up by the part before '/'. An unknown package gives an empty
        // record with no launchers, so the activity is reported missing.
        const Package p = packages.value(component.section(QLatin1Char('/'), 0, 0));
        QString wanted = component;
        // "pkg/.Class" is short for "pkg/pkg.Class".
        if (component.contains(QLatin1String("/.")))
            wanted.replace(QLatin1String("/."), QLatin1Char('/') + p.name + QLatin1Char('.'));
        bool found = false;
        // Launchers are expanded the same way, so "p/.Main" and "p/p.Main" compare equal in either
        // direction.
        for (QString l : p.launchers) {
            if (l.contains(QLatin1String("/.")))
                l.replace(QLatin1String("/."), QLatin1Char('/') + p.name + QLatin1Char('.'));
            found = found || l == wanted;
        }
        if (!found) {
            r.output += "Error type 3\nError: Activity class {" + component.toUtf8() + "} does not exist.\n";
            log(QStringLiteral("am-start-failed ") + component);
        } else {
            log(QStringLiteral("am-start ") + component);
        }
        return r;
    }
    r.output = "Error: unknown command\n";
    r.status = 1;
    return r;
}

Handheld::Result Handheld::rm(const QStringList &argv, const QString &cwd)
{
    Result r;
    bool recursive = false, force = false;
    // Options apply only to operands after them; e.g. "rm a -r d" removes file a and then
    // directory d recursively, while "rm d -r" fails on directory d.
    for (const QString &a : argv.mid(1)) {
        if (a.startsWith(QLatin1Char('-'))) {
            recursive = recursive || a.contains(QLatin1Char('r')) || a.contains(QLatin1Char('R'));
            force = force || a.contains(QLatin1Char('f'));
            continue;
        }
        const QString p = cleanPath(a, cwd);
        // Files are tried first, so a file path never reaches the directory branch.
        if (files.remove(p)) {
            log(QStringLiteral("rm ") + p);
            continue;
        }
        // The root is never removed; "rm /" falls through to the not-found message, which -f
        // silences.
        if (dirs.contains(p) && p != QLatin1String("/")) {
            if (!recursive) {
                r.output += "rm: " + a.toUtf8() + ": is a directory\n";
                r.status = 1;
                continue;
            }
            const QString prefix = p + QLatin1Char('/');
            // The trailing slash in prefix keeps "/data/a" from matching "/data/ab"; files,
            // subdirectories and the directory itself all go.
            for (auto it = files.begin(); it != files.end();) {
                if (it.key().startsWith(prefix))
                    it = files.erase(it);
                else
                    ++it;
            }
            for (auto it = dirs.begin(); it != dirs.end();) {
                if (*it == p || it->startsWith(prefix))
                    it = dirs.erase(it);
                else
                    ++it;
            }
            log(QStringLiteral("rm -r ") + p);
            continue;
        }
        // -f only silences missing paths, not the is-a-directory error.
        if (!force) {
            r.output += "rm: " + a.toUtf8() + ": No such file or directory\n";
            r.status = 1;
        }
    }
    return r;
}

// Takes exactly one octal mode and one path, and only files can change; a directory is reported as
// not found. The whole value is stored, e.g. "755" becomes 0755, whose owner execute bit bootBsl
// tests.
Handheld::Result Handheld::chmod(const QStringList &argv, const QString &cwd)
{
    Result r;
    bool ok = false;
    const quint32 mode = argv.value(1).toUInt(&ok, 8);
    const QString p = cleanPath(argv.value(2), cwd);
    if (!ok || argv.size() != 3) {
        r.output = "chmod: bad mode\n";
        r.status = 1;
    } else if (!files.contains(p)) {
        r.output = "chmod: " + argv.at(2).toUtf8() + ": No such file or directory\n";
        r.status = 1;
    } else {
        files[p].mode = mode;
        log(QStringLiteral("chmod %1 %2").arg(argv.at(1), p));
    }
    return r;
}

// Only "-F" followed by the radio port is accepted. ttyConfigured records whether the words after
// it include 57600, cs8 and every listed flag. Each call replaces the earlier result, so a later
// incomplete stty leaves the port unconfigured.
Handheld::Result Handheld::stty(const QStringList &argv)
{
    Result r;
    const int f = argv.indexOf(QStringLiteral("-F"));
    const QString device = f >= 0 ? argv.value(f + 1) : QString();
    if (device != RadioPort) {
        r.output = "stty: " + device.toUtf8() + ": not a tty\n";
        r.status = 1;
        return r;
    }
    // The module speaks 57600 8N1; a port left cooked or at another speed
    // only ever shows garbage.
    const QStringList settings = argv.mid(f + 2);
    bool raw = settings.contains(QStringLiteral("57600")) && settings.contains(QStringLiteral("cs8"));
    for (const char *flag : {"-parenb", "-cstopb", "-icrnl", "-ixon", "-opost", "-isig", "-icanon", "-echo"})
        raw = raw && settings.contains(QString::fromLatin1(flag));
    ttyConfigured = raw;
    log(QStringLiteral("stty ")
        + (raw ? QStringLiteral("raw 57600 8N1") : QStringLiteral("unusable ") + settings.join(QLatin1Char(' '))));
    return r;
}

Handheld::Result Handheld::cat(const QStringList &argv, const QString &cwd, AdbConnection *connection)
{
    Result r;
    // Files print in order, and missing ones add an error and status 1 without stopping the rest.
    for (const QString &a : argv.mid(1)) {
        const QString p = cleanPath(a, cwd);
        if (p == RadioPort) {
            if (!connection) {
                r.status = 1;
                return r;
            }
            // The connection becomes a port reader and stays open for radio replies; operands
            // after the port are not read.
            portReaders.append(QPointer<AdbConnection>(connection));
            log(QStringLiteral("port-reader open"));
            // Only logs the close; readers that are gone are pruned in radioAnswer.
            connect(connection, &AdbConnection::closed, this, [this]() { log(QStringLiteral("port-reader closed")); });
            // With radioNoise one stray byte goes out 20 ms later, and only if the reader has not
            // been deleted meanwhile.
            if (scenario.radioNoise) {
                QPointer<AdbConnection> reader(connection);
                QTimer::singleShot(20, this, [reader]() {
                    if (reader)
                        reader->writeRaw(QByteArray("\xff", 1));
                });
            }
            r.async = true;
            return r;
        }
        auto it = files.constFind(p);
        if (it == files.constEnd()) {
            r.output += "cat: " + a.toUtf8() + ": No such file or directory\n";
            r.status = 1;
        } else {
            r.output += it->data;
        }
    }
    return r;
}

void Handheld::portWrite(const QByteArray &bytes)
{
    // Every write is logged, marked while a flash runs; only bytes containing the text %ZR510
    // schedule an answer after the scenario's delay.
    log(QStringLiteral("port-write ") + printable(bytes) + (flashing ? QStringLiteral(" during-flash") : QString()));
    if (!bytes.contains("%ZR510"))
        return;
    QTimer::singleShot(scenario.radioReplyDelayMs, this, &Handheld::radioAnswer);
}

void Handheld::radioAnswer()
{
    // Readers that were deleted or closed are dropped for good before answering.
    QList<QPointer<AdbConnection>> readers;
    for (const QPointer<AdbConnection> &c : qAsConst(portReaders))
        if (c && c->isOpen())
            readers.append(c);
    portReaders = readers;

    const QStringList v = radioVersion.split(QLatin1Char('.'));
    // radioVersion supplies VER and REL around its dot; e.g. "03.11" gives VER:03,REL:11, and a
    // version without a dot leaves REL empty.
    const QByteArray reply =
        "%ZR520,ZR-ORBITS,VER:" + v.value(0).toLatin1() + ",REL:" + v.value(1).toLatin1() + ",HW:03,SN:0047113\r\n";
    QByteArray first = reply, second;
    QString kind = QStringLiteral("normal");
    // An unconfigured port garbles the reply whatever the scenario says, even over Silent.
    if (!ttyConfigured || scenario.radioReply == Scenario::ReplyGarbled) {
        first = QByteArray("\xf3\xa2\xe0Z?R\xfe\r\n");
        kind = ttyConfigured ? QStringLiteral("garbled") : QStringLiteral("garbled port-not-configured");
    } else if (scenario.radioReply == Scenario::ReplySilent) {
        log(QStringLiteral("radio-reply none"));
        return;
    } else if (scenario.radioReply == Scenario::ReplyLeadingByte) {
        first = "\n" + reply;
        kind = QStringLiteral("leading-byte");
    } else if (scenario.radioReply == Scenario::ReplySplit) {
        // Split sends the first 12 bytes now and the rest 300 ms later.
        first = reply.left(12);
        second = reply.mid(12);
        kind = QStringLiteral("split");
    }
    log(QStringLiteral("radio-reply %1 to %2 reader(s)").arg(kind).arg(readers.size()));
    for (const QPointer<AdbConnection> &c : qAsConst(readers))
        c->writeRaw(first);
    if (!second.isEmpty()) {
        // The lambda copies the reader list; deleted readers are skipped, and closed ones drop the
        // bytes in writeRaw.
        QTimer::singleShot(300, this, [readers, second]() {
            for (const QPointer<AdbConnection> &c : readers)
                if (c)
                    c->writeRaw(second);
        });
    }
}

// Needs the program file with the owner execute bit. Counts the attempt, builds the output lines,
// and a FlashJob streams them while its callback applies the outcome. Attempts numbered up to
// scenario.flashFailures fail, ending as a timeout, without a final line or as an endless hang.
Handheld::Result Handheld::bootBsl(const QString &path, AdbConnection *connection)
{
    Result r;
    auto it = files.constFind(path);
    if (it == files.constEnd()) {
        // The message always names ./Boot_BSL, whatever path was used.
        r.output = "/system/bin/sh: ./Boot_BSL: not found\n";
        r.status = 127;
        return r;
    }
    if (!(it->mode & 0100)) {
        r.output = "/system/bin/sh: ./Boot_BSL: can't execute: Permission denied\n";
        r.status = 126;
        return r;
    }
    const int attempt = ++flashAttempts;
    log(QStringLiteral("flash-start attempt=%1").arg(attempt));

    QList<QByteArray> lines;
    lines << "I/BSL: Boot_BSL 1.3 radio module loader\n";
    auto fw = files.constFind(RadioFirmware);
    if (fw == files.constEnd()) {
        lines << "E/BSL: cannot open " + RadioFirmware.toUtf8() + "\n";
        // Without firmware the run still goes asynchronous: it prints two lines and ends the
        // connection, and flashing is never set.
        flashers.append(new FlashJob(
            connection, lines, scenario.packetIntervalMs, scenario.outputChunkBytes, false,
            [this](bool) { log(QStringLiteral("flash-end no-firmware")); }, this));
        r.async = true;
        return r;
    }
    static const QRegularExpression fwVersion(QStringLiteral("V(\\d+)\\.(\\d+)"));
    // The first "V<digits>.<digits>" in the image gives the new version with both parts padded to
    // two digits, e.g. "V3.7" gives "03.07"; without a match the version is kept.
    const QRegularExpressionMatch m = fwVersion.match(QString::fromLatin1(fw->data));
    const QString newVersion = m.hasMatch() ? QStringLiteral("%1.%2")
                                                  .arg(m.captured(1).toInt(), 2, 10, QLatin1Char('0'))
                                                  .arg(m.captured(2).toInt(), 2, 10, QLatin1Char('0'))
                                            : radioVersion;

    const bool fails = attempt <= scenario.flashFailures;
    // A failing run writes a third of the packets, at least one; e.g. 10 give 3, while the header
    // line still announces 10.
    const int packets = fails ? qMax(1, scenario.packets / 3) : scenario.packets;
    lines << "I/BSL: image " + RadioFirmware.toUtf8() + ", " + QByteArray::number(scenario.packets) + " packets\n";
    lines << "I/BSL: module in boot mode\n";
    // Addresses start at 0x8000 and step by 64, shown as five uppercase hex digits; e.g. the third
    // line shows 0x08080.
    for (int i = 0; i < packets; ++i)
        lines << "I/BSL: write address 0x" + QByteArray::number(0x8000 + i * 64, 16).toUpper().rightJustified(5, '0')
                     + " len 64 ok\n";
    QString outcome;
    if (!fails) {
        lines << "D/FIRMWARE UPGRADE SUCCESSFUL\n";
        outcome = QStringLiteral("success");
    } else if (scenario.flashFailure == Scenario::FailTimeout) {
        lines << "E/BSL: TIMEOUT waiting for module ack\n";
        outcome = QStringLiteral("timeout");
    } else if (scenario.flashFailure == Scenario::FailNoFinalLine) {
        outcome = QStringLiteral("no-final-line");
    } else {
        outcome = QStringLiteral("hang");
    }
    // Only a hang makes the job endless: it prints its lines and then stays running until killall,
    // so its callback only ever sees false.
    const bool endless = fails && scenario.flashFailure == Scenario::FailHang;
    flashing = true;
    flashers.append(new FlashJob(
        connection, lines, scenario.packetIntervalMs, scenario.outputChunkBytes, endless,
        [this, outcome, newVersion, fails](bool delivered) {
            flashing = false;
            // A run whose output was not fully delivered, because the client left or it was
            // killed, changes nothing.
            if (!delivered) {
                log(QStringLiteral("flash-end aborted"));
                return;
            }
            // flashNoEffect makes a successful run leave the radio version unchanged.
            if (!fails && scenario.flashNoEffect) {
                log(QStringLiteral("flash-no-effect"));
            } else if (!fails) {
                radioVersion = newVersion;
                log(QStringLiteral("radio-version ") + radioVersion);
            }
            log(QStringLiteral("flash-end ") + outcome);
        },
        this));
    r.async = true;
    return r;
}

// Only Boot_BSL can be killed, and every flash job still running is stopped. Any other name, or no
// running job, reports no process killed with status 1.
Handheld::Result Handheld::killall(const QStringList &argv)
{
    Result r;
    const QString name = argv.value(2);
    int killed = 0;
    if (name == QLatin1String("Boot_BSL")) {
        // The list is emptied before killing, and entries for jobs already deleted test null and
        // are skipped.
        const QList<QPointer<FlashJob>> running = flashers;
        flashers.clear();
        for (const QPointer<FlashJob> &job : running) {
            if (job && job->running()) {
                job->kill();
                ++killed;
            }
        }
    }
    log(QStringLiteral("kill %1 %2").arg(name).arg(killed));
    if (killed == 0) {
        r.output = "killall: " + name.toUtf8() + ": no process killed\n";
        r.status = 1;
    }
    return r;
}
