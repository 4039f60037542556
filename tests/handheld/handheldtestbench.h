#ifndef HANDHELDTESTBENCH_H
#define HANDHELDTESTBENCH_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Working folder for the bridge tests: ./adb/adb and ./adb/aapt are Debian's
// real tools, HOME and TMPDIR point inside the folder, and the adb client is
// pointed (ADB_SERVER_SOCKET) at a handheld-emulator started for the test.
// The folder becomes the current directory while the bench lives.
class HandheldTestBench
{
public:
    HandheldTestBench();
    ~HandheldTestBench();

    bool isReady() const { return ready; }
    QString path(const QString &relative = QString()) const;

    // Starts the emulator with a scenario; false (and a message) on failure.
    bool startHandheld(const QStringList &scenario, QString *error);
    void stopHandheld();
    // Events the emulator recorded so far, one per line.
    QStringList handheldLog() const;
    int countLog(const QString &prefix) const;

    // Removes or restores ./adb/<tool> to emulate a missing tool.
    void removeTool(const QString &tool);
    bool installTool(const QString &tool);

    static QString fixture(const QString &name);

private:
    QTemporaryDir dir;
    QString previousDir;
    QProcess emulator;
    bool ready = false;
};

// In a test function: a ready folder and a running emulator with the scenario
// given as a QStringList, or the test fails here.
#define START_HANDHELD(bench, ...)                                                                                     \
    do {                                                                                                               \
        QString startError;                                                                                            \
        QVERIFY2((bench).isReady(), "test working folder");                                                            \
        QVERIFY2((bench).startHandheld(QStringList(__VA_ARGS__), &startError), qPrintable(startError));                \
    } while (0)

#endif // HANDHELDTESTBENCH_H
