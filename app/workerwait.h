#ifndef WORKERWAIT_H
#define WORKERWAIT_H

#include <QObject>

class QThread;
class QWidget;

// Waits for a worker thread on the GUI thread without freezing the window: a local event
// loop runs until the thread has finished, so the window keeps painting and queued signals
// (progress, messages) arrive meanwhile. User input is left queued for later, as a plain
// blocking wait would, and the window refuses to close until the wait is over. Timers keep
// running: the caller stops whatever must not interleave with its flow before it waits.
class WorkerWait : public QObject
{
    Q_OBJECT

public:
    // Returns once worker has finished. Should the application be told to quit meanwhile
    // (which ends every event loop), the rest is waited for as a plain blocking wait.
    static void wait(QThread *worker, QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WorkerWait(QWidget *window);

    QWidget *mWindow;
};

#endif // WORKERWAIT_H
