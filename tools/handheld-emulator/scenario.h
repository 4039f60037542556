#ifndef SCENARIO_H
#define SCENARIO_H

#include <QString>
#include <QStringList>

// What one emulator instance presents; fixed at start from the command line.
struct Scenario {
    enum RadioReply {
        ReplyNormal,
        ReplySilent,
        ReplyGarbled,
        ReplyLeadingByte,
        ReplySplit
    };
    enum FlashFailure {
        FailTimeout,
        FailNoFinalLine,
        FailHang
    };

    bool devicePresent = true;
    QString serial = QStringLiteral("9640515612EDDCDD");
    QString deviceState = QStringLiteral("device");

    bool appInstalled = true;
    QString appPackage = QStringLiteral("com.zrorbits.solvak.ad");
    QString appVersion = QStringLiteral("3.0.0-AD");
    QStringList launchers;    // empty: the application's main activity
    QStringList userPackages; // further user-installed packages
    QString dumpsysFile;      // verbatim package dump, when set
    bool installFails = false;
    QString installedVersion; // when set: what an installed package reports, whatever it holds
    QStringList pushRefused;  // pushes to paths starting with one of these are refused

    QString radioVersion = QStringLiteral("02.07");
    RadioReply radioReply = ReplyNormal;
    bool radioNoise = false; // a stray byte as soon as the port is opened
    int radioReplyDelayMs = 50;

    int flashFailures = 0; // attempts that fail before one succeeds
    FlashFailure flashFailure = FailTimeout;
    bool flashNoEffect = false; // a successful run leaves the module's firmware as it was
    int packets = 231;
    int packetIntervalMs = 2;
    int outputChunkBytes = 0; // 0: one output line per write

    QString aaptProgram;
    QString logFile;
    bool verbose = false;
};

#endif // SCENARIO_H
