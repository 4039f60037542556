#include "adbserver.h"

#include "adbconnection.h"

#include <QTcpSocket>

AdbServer::AdbServer(Handheld *handheld, QObject *parent) : QTcpServer(parent), handheld(handheld) {}

void AdbServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    new AdbConnection(socket, handheld, this);
}
