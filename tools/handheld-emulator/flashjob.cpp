/*
 * Drives one simulated program run on a timer. Each tick writes the next line, or the next
 * chunkBytes of the joined output, to the connection. end then finishes the connection, tells the
 * callback once whether everything was delivered, and deletes the job. An endless run only stops
 * its timer when its output runs out or its client leaves, and ends only through kill.
 */
#include "flashjob.h"

#include "adbconnection.h"

FlashJob::FlashJob(AdbConnection *connection, QList<QByteArray> lines, int intervalMs, int chunkBytes, bool endless,
                   std::function<void(bool)> done, QObject *parent)
    : QObject(parent)
    , connection(connection)
    , lines(std::move(lines))
    , chunkBytes(chunkBytes)
    , endless(endless)
    , done(std::move(done))
{
    // In chunk mode the lines are merged into pending, so pieces ignore line boundaries; e.g.
    // chunkBytes 10 splits 25 bytes of output into 10, 10 and 5.
    if (chunkBytes > 0) {
        for (const QByteArray &line : this->lines)
            pending += line;
        this->lines.clear();
    }
    // Only a run that is not endless ends when its client goes away.
    connect(connection, &AdbConnection::closed, this, [this]() {
        if (!this->endless)
            end(false);
    });
    connect(&timer, &QTimer::timeout, this, &FlashJob::tick);
    timer.start(qMax(0, intervalMs));
}

void FlashJob::kill()
{
    end(false);
}

void FlashJob::tick()
{
    if (!connection || !connection->isOpen()) {
        if (endless)
            timer.stop();
        else
            end(false);
        return;
    }
    if (chunkBytes > 0) {
        connection->writeText(pending.left(chunkBytes));
        pending.remove(0, chunkBytes);
    } else if (!lines.isEmpty()) {
        connection->writeText(lines.takeFirst());
    }
    // The program is done once its last output is out; the client may go
    // away as soon as it has read it.
    if (pending.isEmpty() && lines.isEmpty()) {
        if (endless)
            timer.stop();
        else
            end(true);
    }
}

// ended makes the run end once, whether kill, tick or the closed signal gets here first.
void FlashJob::end(bool delivered)
{
    if (ended)
        return;
    ended = true;
    timer.stop();
    if (connection)
        connection->finish();
    if (done)
        done(delivered);
    deleteLater();
}
