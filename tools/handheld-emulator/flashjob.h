#ifndef FLASHJOB_H
#define FLASHJOB_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class AdbConnection;

// Streams the output of one run of the flashing program to the shell
// connection, a piece per tick, then ends the connection. The callback learns
// whether the whole output was delivered (false when the client went away or
// the run was killed). An endless run stops writing after its output but keeps
// running, also once its client has gone, until it is killed.
class FlashJob : public QObject
{
    Q_OBJECT

public:
    FlashJob(AdbConnection *connection, QList<QByteArray> lines, int intervalMs, int chunkBytes, bool endless,
             std::function<void(bool delivered)> done, QObject *parent = nullptr);

    // Ends the run at once, as a signal sent to the program on the handheld.
    void kill();
    bool running() const { return !ended; }

private:
    void tick();
    void end(bool delivered);

    QPointer<AdbConnection> connection;
    QList<QByteArray> lines;
    QByteArray pending; // output in fixed-size pieces, when chunkBytes > 0
    int chunkBytes;
    bool endless;
    QTimer timer;
    std::function<void(bool)> done;
    bool ended = false;
};

#endif // FLASHJOB_H
