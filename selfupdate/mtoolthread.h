#ifndef MTOOLTHREAD_H
#define MTOOLTHREAD_H

#include <QThread>

#include "mtool.h"

// Runs one update check off the GUI thread and reports its outcome through
// NewVersion. Asking it to stop (requestInterruption) ends the wait for the
// tool early; the outcome is then not reported.
class MToolThread : public QThread, public mtool
{
    Q_OBJECT

public:
    explicit MToolThread(QObject *parent = nullptr);

    VersionList ListaAggiornamenti;

signals:
    void NewVersion(VersionList Lista, mtoolErrorCode_TypeDef ErrorCode);

protected:
    void run() override;
    bool checkCancelled() const override;
};

#endif // MTOOLTHREAD_H
