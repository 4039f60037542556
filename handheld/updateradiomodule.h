#ifndef UPDATERADIOMODULE_H
#define UPDATERADIOMODULE_H

#include <QByteArray>
#include <QObject>
#include <QProcess>

// One flashing attempt of the handheld's radio module: runs the flashing
// program already copied to the handheld and follows its output line by line.
// Created by Adb::UpDateRadioModule; starts the program in its constructor.
class UpDateRadioModule : public QObject
{
    Q_OBJECT

public:
    explicit UpDateRadioModule(QObject *parent = nullptr);
    ~UpDateRadioModule() override;

signals:
    void newPacket(int count);
    void upgradeFinished(bool success);

private slots:
    void onReadStandardOutput();
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    void finish(bool success);

    QProcess process;
    QByteArray Buffer;
    int PacketCount = 0;
    const QByteArray successMessage = QByteArrayLiteral("D/FIRMWARE UPGRADE SUCCESSFUL");
    bool mFinished = false;
};

#endif // UPDATERADIOMODULE_H
