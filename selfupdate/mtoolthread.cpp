/*
 * Runs one checkUpdates on this thread and emits its records and code, unless interruption was
 * requested meanwhile.
 */
#include "mtoolthread.h"

MToolThread::MToolThread(QObject *parent)
    : QThread(parent)
{}

void MToolThread::run()
{
    const mtoolErrorCode_TypeDef code = checkUpdates(&ListaAggiornamenti);
    if (isInterruptionRequested())
        return;
    emit NewVersion(ListaAggiornamenti, code);
}

bool MToolThread::checkCancelled() const
{
    return isInterruptionRequested();
}
