#include "usbdfuevent.h"

usbdfuEvent::usbdfuEvent(int dato, int type, QString *msg)
    : QEvent(USBDFU_EVENT)
    , percent(dato)
    , eventType(type)
    , messaggio(msg)
{}

// The text is the sender's; it is not released here.
usbdfuEvent::~usbdfuEvent() = default;

int usbdfuEvent::GetPercent() const
{
    return percent;
}

int usbdfuEvent::GetEventType() const
{
    return eventType;
}

QString *usbdfuEvent::GetString() const
{
    return messaggio;
}
