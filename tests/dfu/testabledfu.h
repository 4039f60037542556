#ifndef TESTABLEDFU_H
#define TESTABLEDFU_H

#include "usbdfu.h"

#include <cstring>

// UsbDfu with its record copies and state opened up, so tests can set what a connected
// device showed and look at what a read left behind. What the getters make of the
// records is tried on the free functions of recorddecode.h.
class TestableDfu : public UsbDfu
{
public:
    explicit TestableDfu(QObject *parent = nullptr)
        : UsbDfu(parent)
    {}

    RecordDecode::DeviceRecords &records() { return mRecords; }
    using UsbDfu::mConnected;
    using UsbDfu::mDfuParameters;
    using UsbDfu::mGenInfo;

    int findDeviceTypeSubscribers() const { return receivers(SIGNAL(FindDeviceType(UsbDfu::usbDfuDevice_TypeDef))); }
};

// Copies text into a fixed-width record field; the rest of the field is
// zero-filled unless the text fills it.
template <size_t N>
inline void setField(char (&field)[N], const char *text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text, qMin(N, std::strlen(text)));
}

inline void setInfo(info_TypeDef &info, const char *major, const char *minor, const char *date, const char *line,
                    const char *micro)
{
    setField(info.VersionMajor, major);
    setField(info.VersionMinor, minor);
    setField(info.VersionDate, date);
    setField(info.LineaProdotto, line);
    setField(info.CodiceMicro, micro);
}

#endif // TESTABLEDFU_H
