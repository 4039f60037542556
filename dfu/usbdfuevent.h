#ifndef USBDFUEVENT_H
#define USBDFUEVENT_H

#include <QEvent>
#include <QString>

// Event type of the flash library's progress reports.
constexpr QEvent::Type USBDFU_EVENT = static_cast<QEvent::Type>(QEvent::User + 1);

// One progress report of the flash library, delivered synchronously to the
// owner of UsbDfu while an image is written. The text it points to belongs to
// the sender and lives only while the event is being delivered.
class usbdfuEvent : public QEvent
{
public:
    enum EventType_TypeDef {
        LBAR = 0, // load-bar progress in mPercent
        PBAR = 1, // reserved, never sent
        STR = 2   // status text
    };

    static constexpr QEvent::Type USBDFU_EVENT = ::USBDFU_EVENT;

    usbdfuEvent(int dato, int type, QString *msg);
    ~usbdfuEvent() override;

    int GetPercent() const;
    int GetEventType() const;
    QString *GetString() const;

private:
    int mPercent;
    int mEventType;
    QString *mMessaggio; // not owned
};

#endif // USBDFUEVENT_H
