// handheld-emulator: an emulated ZR4000 handheld behind an emulated
// debug-bridge server. Point the real adb client at it with
//   ADB_SERVER_SOCKET=tcp:127.0.0.1:<port>
// and every adb command the service program runs reaches this handheld.

#include "adbserver.h"
#include "handheld.h"
#include "scenario.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// Looks up text in names and stores its position in value. The caller casts that position straight
// to an enum, so the order of names decides which value each word selects. An unknown or empty
// text returns false and leaves value untouched; a name listed twice resolves to its first
// position.
bool parseEnum(const QString &text, const QStringList &names, int *value)
{
    const int i = names.indexOf(text);
    if (i < 0)
        return false;
    *value = i;
    return true;
}

// Installed below for SIGINT and SIGTERM. It ends the event loop, so main returns from app.exec()
// and its locals, the server and the handheld, are destroyed in the normal way rather than the
// process dying mid-event.
void quitOnSignal(int)
{
    QCoreApplication::quit();
}

} // namespace

// Turns the command line into a Scenario, rejects bad values with exit status 2 before anything
// listens, then builds the handheld and its server. It announces the bound port and runs the event
// loop until a signal or the lifetime timer quits it.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("handheld-emulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Emulated ZR4000 handheld behind an emulated debug-bridge server on 127.0.0.1.\n"
        "Point the adb client at it with ADB_SERVER_SOCKET=tcp:127.0.0.1:<port>; the first line\n"
        "on standard output is \"listening tcp:127.0.0.1:<port>\". Runs until interrupted\n"
        "(or --lifetime ends). The handheld emulates: devices, dumpsys package, pm list packages -3,\n"
        "pm install/uninstall (package version read with aapt dump badging), am force-stop,\n"
        "am start -n, rm -r, chmod, push, /busybox killall Boot_BSL, the stty line and the gpio 67 echo lines, the radio\n"
        "module on /dev/ttyS4 (cat reader + echo '%ZR510\\r\\n' query) and cd /data && ./Boot_BSL,\n"
        "whose firmware version is the first V<major>.<minor> inside /data/RFM_Palmare.txt."));
    // process() handles --help itself and exits, so nothing below runs for it.
    parser.addHelpOption();

    // With the default 0 the system chooses the port; the chosen one is read back after listen()
    // and reported.
    const QCommandLineOption portOpt(QStringLiteral("port"),
                                     QStringLiteral("TCP port to listen on; 0 picks a free one (default 0)."),
                                     QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption portFileOpt(QStringLiteral("port-file"),
                                         QStringLiteral("Write the port number to this file once listening."),
                                         QStringLiteral("file"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"),
                                       QStringLiteral("Serial number of the handheld (default 9640515612EDDCDD)."),
                                       QStringLiteral("serial"), QStringLiteral("9640515612EDDCDD"));
    const QCommandLineOption noDeviceOpt(QStringLiteral("no-device"), QStringLiteral("No handheld attached."));
    const QCommandLineOption stateOpt(
        QStringLiteral("device-state"),
        QStringLiteral("State shown by adb devices: device, offline or unauthorized (default device)."),
        QStringLiteral("state"), QStringLiteral("device"));
    // An empty value is passed through as is; the help text calls that an installed package
    // without a version.
    const QCommandLineOption appVersionOpt(
        QStringLiteral("app-version"),
        QStringLiteral(
            "versionName of the installed com.zrorbits.solvak.ad (default 3.0.0-AD); empty: installed without a version."),
        QStringLiteral("version"), QStringLiteral("3.0.0-AD"));
    const QCommandLineOption noAppOpt(QStringLiteral("no-app"),
                                      QStringLiteral("com.zrorbits.solvak.ad is not installed."));
    // This option has no default value here, so without it s.launchers is empty; the default named
    // in the help text is not applied in main.
    const QCommandLineOption launcherOpt(
        QStringLiteral("launcher"),
        QStringLiteral(
            "Launcher component of the installed application, package/class; repeat for several entries (default com.zrorbits.solvak.ad/com.zrorbits.solvak.MainActivity)."),
        QStringLiteral("component"));
    const QCommandLineOption userPackageOpt(QStringLiteral("user-package"),
                                            QStringLiteral("A further user-installed package; repeatable."),
                                            QStringLiteral("name"));
    const QCommandLineOption dumpsysOpt(QStringLiteral("dumpsys-file"),
                                        QStringLiteral("Answer every dumpsys package with this file, verbatim."),
                                        QStringLiteral("file"));
    const QCommandLineOption installFailOpt(
        QStringLiteral("install-fail"),
        QStringLiteral("pm install answers Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]."));
    const QCommandLineOption installedVersionOpt(
        QStringLiteral("installed-version"),
        QStringLiteral("pm install answers Success, but the installed package reports this versionName."),
        QStringLiteral("version"));
    const QCommandLineOption pushRefusedOpt(
        QStringLiteral("push-refused"),
        QStringLiteral("Pushes to remote paths starting with this are refused (read-only file system); repeatable."),
        QStringLiteral("path"));
    const QCommandLineOption radioVersionOpt(
        QStringLiteral("radio-version"),
        QStringLiteral("Radio module firmware, VV.RR (default 02.07); 01.xx is the blocking major version."),
        QStringLiteral("VV.RR"), QStringLiteral("02.07"));
    // The order of these words must match the list given to parseEnum for --radio-reply below,
    // since a word's position becomes the enum value.
    const QCommandLineOption radioReplyOpt(
        QStringLiteral("radio-reply"),
        QStringLiteral(
            "How the module answers the query: normal, silent, garbled, leading-byte, split (default normal)."),
        QStringLiteral("kind"), QStringLiteral("normal"));
    const QCommandLineOption radioNoiseOpt(QStringLiteral("radio-noise"),
                                           QStringLiteral("The port shows a stray byte as soon as it is opened."));
    const QCommandLineOption radioDelayOpt(QStringLiteral("radio-reply-delay"),
                                           QStringLiteral("Milliseconds from query to reply (default 50)."),
                                           QStringLiteral("ms"), QStringLiteral("50"));
    const QCommandLineOption flashFailOpt(QStringLiteral("flash-fail"),
                                          QStringLiteral("The first N runs of Boot_BSL fail (default 0)."),
                                          QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption flashFailureOpt(
        QStringLiteral("flash-failure"),
        QStringLiteral(
            "How a failing run ends: timeout (a TIMEOUT line), no-final-line (output just stops and the program ends) or hang (output stops, the program runs on until killed with /busybox killall Boot_BSL) (default timeout)."),
        QStringLiteral("kind"), QStringLiteral("timeout"));
    const QCommandLineOption flashNoEffectOpt(
        QStringLiteral("flash-no-effect"),
        QStringLiteral("Boot_BSL reports success, but the module keeps its firmware."));
    const QCommandLineOption packetsOpt(QStringLiteral("packets"),
                                        QStringLiteral("Packets of a full radio image (default 231)."),
                                        QStringLiteral("N"), QStringLiteral("231"));
    const QCommandLineOption intervalOpt(QStringLiteral("packet-interval"),
                                         QStringLiteral("Milliseconds between pieces of Boot_BSL output (default 2)."),
                                         QStringLiteral("ms"), QStringLiteral("2"));
    const QCommandLineOption chunkOpt(
        QStringLiteral("output-chunk"),
        QStringLiteral(
            "Send Boot_BSL output in pieces of N bytes regardless of lines (default 0: one line per piece)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption aaptOpt(
        QStringLiteral("aapt"),
        QStringLiteral("Package tool used to read pushed packages (default ./adb/aapt, else aapt on PATH)."),
        QStringLiteral("program"));
    const QCommandLineOption logOpt(
        QStringLiteral("log"),
        QStringLiteral(
            "Append one line per event (services, shell commands, pushes, port writes, flashing) to this file."),
        QStringLiteral("file"));
    const QCommandLineOption verboseOpt(QStringLiteral("verbose"),
                                        QStringLiteral("Print the events on standard error as well."));
    // dropAt() receives this count together with the arm file and the outage length; 0 leaves the
    // drop disabled.
    const QCommandLineOption dropAtOpt(
        QStringLiteral("drop-at"),
        QStringLiteral(
            "The server drops out once, at the N-th shell or file service (counted once --drop-arm-file exists): every connection is cut, and new ones are cut at once for --drop-ms (default 0: never)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dropArmOpt(
        QStringLiteral("drop-arm-file"),
        QStringLiteral("Services count towards --drop-at only while this file exists (default: from the start)."),
        QStringLiteral("file"));
    const QCommandLineOption dropServiceOpt(
        QStringLiteral("drop-service"),
        QStringLiteral(
            "The server drops out once, at the first shell or file service whose text contains this (see --drop-at)."),
        QStringLiteral("text"));
    const QCommandLineOption dropMsOpt(
        QStringLiteral("drop-ms"), QStringLiteral("Milliseconds the dropped server stays unreachable (default 1500)."),
        QStringLiteral("ms"), QStringLiteral("1500"));
    const QCommandLineOption lifetimeOpt(QStringLiteral("lifetime"),
                                         QStringLiteral("Exit after this many seconds (default 0: never)."),
                                         QStringLiteral("s"), QStringLiteral("0"));
    // An option left out of this list is unknown to process(), which then rejects it when it
    // appears on the command line.
    parser.addOptions(
        {portOpt,         portFileOpt,      serialOpt,      noDeviceOpt,   stateOpt,       appVersionOpt,
         noAppOpt,        launcherOpt,      userPackageOpt, dumpsysOpt,    installFailOpt, installedVersionOpt,
         pushRefusedOpt,  radioVersionOpt,  radioReplyOpt,  radioNoiseOpt, radioDelayOpt,  flashFailOpt,
         flashFailureOpt, flashNoEffectOpt, packetsOpt,     intervalOpt,   chunkOpt,       aaptOpt,
         logOpt,          verboseOpt,       dropAtOpt,      dropArmOpt,    dropServiceOpt, dropMsOpt,
         lifetimeOpt});
    // Unknown options or a missing option value make process() print an error and exit before any
    // Scenario is built.
    parser.process(app);

    // Returning 2 lets main write "return fail(...)" at each check, so every validation error
    // exits with the same status.
    auto fail = [](const QString &message) {
        std::fprintf(stderr, "handheld-emulator: %s\n", qPrintable(message));
        return 2;
    };
    // Accepts only whole numbers of at least zero, so "abc" (ok false) and "-5" (ok true but
    // negative) both fail. The result is written to out even when the check fails, but main exits
    // in that case, so the stray value is never used.
    auto number = [&parser](const QCommandLineOption &o, int *out) {
        bool ok = false;
        *out = parser.value(o).toInt(&ok);
        return ok && *out >= 0;
    };

    // Plain options are copied without checks; only the enum words, the radio version, the device
    // state and the numbers are validated below.
    Scenario s;
    // Presence is the inverse of the --no-device flag, so the handheld is attached unless that
    // flag is given.
    s.devicePresent = !parser.isSet(noDeviceOpt);
    s.serial = parser.value(serialOpt);
    s.deviceState = parser.value(stateOpt);
    s.appInstalled = !parser.isSet(noAppOpt);
    s.appVersion = parser.value(appVersionOpt);
    s.launchers = parser.values(launcherOpt);
    s.userPackages = parser.values(userPackageOpt);
    s.dumpsysFile = parser.value(dumpsysOpt);
    s.installFails = parser.isSet(installFailOpt);
    s.installedVersion = parser.value(installedVersionOpt);
    s.pushRefused = parser.values(pushRefusedOpt);
    s.flashNoEffect = parser.isSet(flashNoEffectOpt);
    s.radioVersion = parser.value(radioVersionOpt);
    s.radioNoise = parser.isSet(radioNoiseOpt);
    s.aaptProgram = parser.value(aaptOpt);
    s.logFile = parser.value(logOpt);
    s.verbose = parser.isSet(verboseOpt);

    // The same int carries the parsed index for both enum options in turn.
    int value = 0;
    if (!parseEnum(parser.value(radioReplyOpt),
                   {QStringLiteral("normal"), QStringLiteral("silent"), QStringLiteral("garbled"),
                    QStringLiteral("leading-byte"), QStringLiteral("split")},
                   &value))
        return fail(QStringLiteral("unknown --radio-reply ") + parser.value(radioReplyOpt));
    // Index 0 is normal, 4 is split, following the word list just above.
    s.radioReply = Scenario::RadioReply(value);
    if (!parseEnum(parser.value(flashFailureOpt),
                   {QStringLiteral("timeout"), QStringLiteral("no-final-line"), QStringLiteral("hang")}, &value))
        return fail(QStringLiteral("unknown --flash-failure ") + parser.value(flashFailureOpt));
    s.flashFailure = Scenario::FlashFailure(value);
    // Requires exactly two digits, a dot and two digits: "02.07" passes, while "2.7" and "02.7"
    // fail.
    if (!QRegularExpression(QStringLiteral("^\\d{2}\\.\\d{2}$")).match(s.radioVersion).hasMatch())
        return fail(QStringLiteral("--radio-version must look like 02.07"));
    // Only these three words are accepted, the states the help text lists for adb devices.
    if (!QStringList{QStringLiteral("device"), QStringLiteral("offline"), QStringLiteral("unauthorized")}.contains(
            s.deviceState))
        return fail(QStringLiteral("unknown --device-state ") + s.deviceState);
    // The checks run left to right and stop at the first failure. For --port 70000 the number
    // check passes but the range test fails, and the same message is printed for either case.
    int port = 0, lifetime = 0, dropAt = 0, dropMs = 0;
    if (!number(portOpt, &port) || port > 65535 || !number(flashFailOpt, &s.flashFailures)
        || !number(packetsOpt, &s.packets) || !number(intervalOpt, &s.packetIntervalMs)
        || !number(chunkOpt, &s.outputChunkBytes) || !number(radioDelayOpt, &s.radioReplyDelayMs)
        || !number(lifetimeOpt, &lifetime) || !number(dropAtOpt, &dropAt) || !number(dropMsOpt, &dropMs))
        return fail(QStringLiteral("numeric options take a number >= 0"));

    // The handheld is declared first, so it is destroyed after the server, which holds a pointer
    // to it.
    Handheld handheld(s);
    AdbServer server(&handheld);
    // The drop settings are given before listen(), so they are already set when the first
    // connection arrives.
    server.dropAt(dropAt, parser.value(dropArmOpt), dropMs);
    server.dropAtService(parser.value(dropServiceOpt));
    // Binding to LocalHost keeps the server reachable only from this machine.
    if (!server.listen(QHostAddress::LocalHost, quint16(port)))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server.errorString()));

    // Read after listen(), this gives the real port even when 0 was requested.
    const quint16 bound = server.serverPort();
    // The file is truncated and holds only the port number and a newline. It is closed when f
    // leaves this block, so its content is written before the stdout line announces readiness.
    if (parser.isSet(portFileOpt)) {
        QFile f(parser.value(portFileOpt));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(QByteArray::number(bound) + '\n') < 0)
            return fail(QStringLiteral("cannot write ") + f.fileName());
    }
    // This must stay the first line on stdout, as the help text promises; fflush makes it visible
    // at once, since stdout to a pipe is fully buffered.
    std::printf("listening tcp:127.0.0.1:%u\n", unsigned(bound));
    std::fflush(stdout);
    handheld.log(QStringLiteral("listening %1").arg(bound));

    // Handlers are installed only after the port is announced, so an interrupt before this point
    // ends the process with the default action.
    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);
    // Lifetime is given in seconds and the timer takes milliseconds, so 30 becomes 30000. Using
    // app as the context ties the timer to the application object.
    if (lifetime > 0)
        QTimer::singleShot(lifetime * 1000, &app, &QCoreApplication::quit);
    // The event loop serves every connection; its return value becomes the exit status once quit()
    // is called.
    return app.exec();
}
