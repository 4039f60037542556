#ifndef ADBSERVER_H
#define ADBSERVER_H

#include <QTcpServer>

class Handheld;

// Listens on the loopback interface and hands each client connection to an
// AdbConnection.
class AdbServer : public QTcpServer
{
    Q_OBJECT

public:
    AdbServer(Handheld *handheld, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    Handheld *handheld;
};

#endif // ADBSERVER_H
