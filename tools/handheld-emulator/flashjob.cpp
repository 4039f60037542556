#include "flashjob.h"

#include "adbconnection.h"

FlashJob::FlashJob(AdbConnection *connection, QList<QByteArray> lines, int intervalMs, int chunkBytes,
                   std::function<void(bool)> done, QObject *parent)
    : QObject(parent), connection(connection), lines(std::move(lines)), chunkBytes(chunkBytes), done(std::move(done))
{
    if (chunkBytes > 0) {
        for (const QByteArray &line : this->lines)
            pending += line;
        this->lines.clear();
    }
    connect(connection, &AdbConnection::closed, this, [this]() { end(false); });
    connect(&timer, &QTimer::timeout, this, &FlashJob::tick);
    timer.start(qMax(0, intervalMs));
}

void FlashJob::tick()
{
    if (!connection || !connection->isOpen()) {
        end(false);
        return;
    }
    if (chunkBytes > 0) {
        if (!pending.isEmpty()) {
            connection->writeText(pending.left(chunkBytes));
            pending.remove(0, chunkBytes);
            return;
        }
    } else if (!lines.isEmpty()) {
        connection->writeText(lines.takeFirst());
        return;
    }
    end(true);
}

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
