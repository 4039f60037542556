#include "updateradiomodule.h"

#include "adb.h"

#include <QTimer>

UpDateRadioModule::UpDateRadioModule(QObject *parent)
    : QObject(parent)
{
    PacketCount = 0;
    Buffer.clear();
    connect(&process, &QProcess::readyReadStandardOutput, this, &UpDateRadioModule::onReadStandardOutput);
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &UpDateRadioModule::onProcessFinished);
    // A bridge that cannot be started never reports finished(); the attempt
    // fails instead of waiting without end. Reported from the event loop, so
    // the caller is already waiting for it.
    connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            QTimer::singleShot(0, this, [this]() { finish(false); });
    });
    process.start(Adb::ToolProgram(QStringLiteral("adb")),
                  {QStringLiteral("shell"), QStringLiteral("cd /data && ./Boot_BSL")}, QIODevice::ReadWrite);
}

UpDateRadioModule::~UpDateRadioModule()
{
    mFinished = true;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(30000);
    }
}

void UpDateRadioModule::onReadStandardOutput()
{
    Buffer.append(process.readAllStandardOutput());
    int end;
    while (!mFinished && (end = Buffer.indexOf('\n')) >= 0) {
        const QByteArray line = Buffer.left(end);
        Buffer.remove(0, end + 1);
        if (line.contains("address")) {
            ++PacketCount;
            emit newPacket(PacketCount);
        } else if (line.contains(successMessage)) {
            finish(true);
        } else if (line.contains("TIMEOUT")) {
            finish(false);
        }
    }
}

void UpDateRadioModule::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    Q_UNUSED(exitCode)
    Q_UNUSED(exitStatus)
    // Output still buffered when the child ended is examined first; a child
    // (or a bridge connection) that ended without a final line is a failed
    // attempt.
    onReadStandardOutput();
    finish(false);
}

void UpDateRadioModule::finish(bool success)
{
    if (mFinished)
        return;
    mFinished = true;
    if (process.state() != QProcess::NotRunning)
        process.close();
    emit upgradeFinished(success);
}
