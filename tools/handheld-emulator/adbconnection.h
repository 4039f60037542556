#ifndef ADBCONNECTION_H
#define ADBCONNECTION_H

#include <QByteArray>
#include <QObject>
#include <QString>

class Handheld;
class QTcpSocket;

// One client connection: the request protocol (4 hex digits of length, then
// the service text; "OKAY" or "FAIL" + length + message), host services,
// transport selection, then a shell stream or the file sync protocol.
class AdbConnection : public QObject
{
    Q_OBJECT

public:
    AdbConnection(QTcpSocket *socket, Handheld *handheld, QObject *parent = nullptr);
    ~AdbConnection() override;

    // Shell stream: output as a terminal on the handheld delivers it
    // (line feeds become carriage return + line feed) or raw bytes.
    void writeText(const QByteArray &text);
    void writeRaw(const QByteArray &bytes);
    // End of the shell output: the connection is closed.
    void finish();
    bool isOpen() const;
    // The connection is cut at once, without a word to the client.
    void abort();

signals:
    void closed();

private slots:
    void onReadyRead();
    void onDisconnected();

private:
    enum Mode {
        Request,
        Shell,
        Sync,
        Done
    };

    void handleService(const QByteArray &service);
    bool handleHostService(const QString &service);
    void handleSyncPackets();
    void reply(const QByteArray &status, const QByteArray &message);
    void okay();
    void fail(const QString &message);
    void syncStatus(bool ok, const QString &message);

    QTcpSocket *socket;
    Handheld *handheld;
    QByteArray buffer;
    Mode mode = Request;
    bool transport = false;
    bool closedEmitted = false;

    bool sending = false;
    QString sendPath;
    quint32 sendMode = 0;
    QByteArray sendData;
};

#endif // ADBCONNECTION_H
