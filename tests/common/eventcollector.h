// Collects the progress events UsbDfu sends its owner, as the main window receives them:
// each copied while it is delivered (its text is valid only then).
#ifndef EVENTCOLLECTOR_H
#define EVENTCOLLECTOR_H

#include "usbdfuevent.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>

class EventCollector : public QObject
{
public:
    struct Seen {
        int qtType;
        int kind;
        int percent;
        bool hasText;
        QString text;
        bool duringUpload; // `uploading` was set when it came
    };
    QList<Seen> seen;
    int otherEvents = 0; // events of any other type
    // Set by a test around a call, to tell the events sent inside it from later ones.
    bool uploading = false;

protected:
    void customEvent(QEvent *event) override
    {
        if (event->type() != QEvent::Type(USBDFU_EVENT)) {
            ++otherEvents;
            return;
        }
        auto *e = static_cast<usbdfuEvent *>(event);
        const QString *text = e->GetString();
        seen.append({int(e->type()), int(e->GetEventType()), e->GetPercent(), text != nullptr, text ? *text : QString(),
                     uploading});
    }
};

#endif // EVENTCOLLECTOR_H
