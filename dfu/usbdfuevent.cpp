#include "usbdfuevent.h"

usbdfuEvent::usbdfuEvent(int dato, int type, QString *msg)
    : QEvent(USBDFU_EVENT)
    , mPercent(dato)
    , mEventType(type)
    , mMessaggio(msg)
{}

// The text is the sender's; it is not released here.
usbdfuEvent::~usbdfuEvent() = default;

int usbdfuEvent::GetPercent() const
{
    return mPercent;
}

int usbdfuEvent::GetEventType() const
{
    return mEventType;
}

QString *usbdfuEvent::GetString() const
{
    return mMessaggio;
}
