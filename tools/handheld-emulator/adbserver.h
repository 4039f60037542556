#ifndef ADBSERVER_H
#define ADBSERVER_H

#include <QElapsedTimer>
#include <QTcpServer>

class Handheld;

// Listens on the loopback interface and hands each client connection to an
// AdbConnection. It can drop out once, the way a debug-bridge server that dies and
// comes back does: at the n-th shell or file service counted from the moment a
// given file exists, every open connection is cut and, for a while, new ones are
// closed as soon as they arrive; the handheld keeps its state.
class AdbServer : public QTcpServer
{
    Q_OBJECT

public:
    AdbServer(Handheld *handheld, QObject *parent = nullptr);

    void dropAt(int service, const QString &armFile, int downMs);
    // Drops out at the first service whose text contains this, instead of counting.
    void dropAtService(const QString &text) { dropText = text; }
    // Called for every shell or file service; false when the server drops out here.
    bool serviceGoesThrough(const QString &service);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    Handheld *handheld;
    int dropService = 0; // 0: never
    QString dropArmFile;
    QString dropText;
    int dropDownMs = 0;
    int counted = 0;
    bool dropped = false;
    QElapsedTimer sinceDrop;
};

#endif // ADBSERVER_H
