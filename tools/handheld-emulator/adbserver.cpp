/*
 * Accepts clients as AdbConnection children and can fake one outage. serviceGoesThrough decides,
 * per shell or sync service, when to drop and aborts every child connection. incomingConnection
 * then refuses new sockets until dropDownMs has passed.
 */
#include "adbserver.h"

#include "adbconnection.h"

#include "handheld.h"

#include <QFileInfo>
#include <QTcpSocket>

AdbServer::AdbServer(Handheld *handheld, QObject *parent)
    : QTcpServer(parent)
    , handheld(handheld)
{}

void AdbServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    if (dropped && sinceDrop.isValid() && sinceDrop.elapsed() < dropDownMs) {
        socket->abort();
        delete socket;
        return;
    }
    new AdbConnection(socket, handheld, this);
}

void AdbServer::dropAt(int service, const QString &armFile, int downMs)
{
    dropService = service;
    dropArmFile = armFile;
    dropDownMs = downMs;
}

bool AdbServer::serviceGoesThrough(const QString &service)
{
    // Services pass uncounted before the arm file exists and after the drop, so the drop happens
    // once.
    if (dropped || (!dropArmFile.isEmpty() && !QFileInfo::exists(dropArmFile)))
        return true;
    if (!dropText.isEmpty()) {
        ++counted;
        if (!service.contains(dropText))
            return true;
    } else if (dropService <= 0 || ++counted < dropService) {
        return true;
    }
    dropped = true;
    sinceDrop.start();
    handheld->log(QStringLiteral("server-drop %1").arg(counted));
    for (AdbConnection *c : findChildren<AdbConnection *>(QString(), Qt::FindDirectChildrenOnly))
        c->abort();
    return false;
}
