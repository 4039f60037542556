/*
 * Runs a local event loop on the GUI thread until a worker thread finishes. A temporary filter
 * object swallows the window's close events for as long as the wait lasts.
 */
#include "workerwait.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

WorkerWait::WorkerWait(QWidget *window)
    : mWindow(window)
{
    if (mWindow)
        mWindow->installEventFilter(this);
}

bool WorkerWait::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mWindow && event->type() == QEvent::Close) {
        // The flow that waits goes on with this window once the worker is done.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WorkerWait::wait(QThread *worker, QWidget *window)
{
    // The guard lives on this stack frame, so its filter on the window goes away when wait
    // returns.
    WorkerWait guard(window);
    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    // Checked after connecting: a thread that had already finished would never emit finished into
    // this loop, and exec would then never return.
    if (!worker->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
}
