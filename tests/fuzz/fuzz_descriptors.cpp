// What a device tells about itself: its configuration and string descriptors, and the
// identity records read from its flash, decoded into the texts the window shows.
// First byte: which; the rest: the bytes.
#include "dfutransport.h"
#include "fuzzinput.h"
#include "usbdfu.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class RecordsDfu : public UsbDfu
{
public:
    // Fills every record copy from the input, in order; what is missing stays zero.
    void fill(FuzzInput &in)
    {
        auto copy = [&in](auto &record) {
            const std::string bytes = in.bytes(sizeof record);
            std::memset(&record, 0, sizeof record);
            std::memcpy(&record, bytes.data(), bytes.size());
        };
        copy(mRecords.FwInfo);
        copy(mRecords.BLInfo);
        copy(mRecords.Tabella);
        copy(mRecords.BackUpMem);
        copy(mRecords.DefaultSettingZR143);
        copy(mRecords.KVR8Tabella);
        copy(mRecords.KVR8BackupMem);
        copy(mRecords.KVR8Backup1Mem);
    }
    void readAll()
    {
        for (auto device : {USBDFU_DEVICE_KVR7, USBDFU_DEVICE_ZR143, USBDFU_DEVICE_KVR8}) {
            GetFwVersion(device);
            GetTabVersion(device);
            GetSerialNumber(device);
            GetModel(device);
            GetHwVersion(device);
            GetGSMTopic(device);
            GetMatLoc(device);
            IsRadioAssociated(device);
            IsGSMAssociated(device);
        }
        GetBootLoaderVersion();
        GetZR143FwVersion();
        GetZR143TabVersion();
        GetZR143SerialNumber();
        GetZR143Model();
        GetZR143HwVersion();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("kvr.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    switch (in.byte() % 3) {
    case 0: {
        const std::string bytes = in.rest();
        RawDfuInterface iface;
        if (parseDfuConfigDescriptor(std::vector<uint8_t>(bytes.begin(), bytes.end()), &iface))
            FUZZ_CHECK(!iface.alts.empty(), "a DFU interface without alternate settings");
        break;
    }
    case 1: {
        const std::string bytes = in.rest();
        const int length = int(std::min<size_t>(bytes.size(), 255));
        const std::string text = decodeStringDescriptor(reinterpret_cast<const uint8_t *>(bytes.data()), length);
        FUZZ_CHECK(text.size() <= size_t(length) * 3 / 2, "%zu characters from %d bytes", text.size(), length);
        break;
    }
    default: {
        static RecordsDfu *dfu = new RecordsDfu; // one for the run, as in the program
        dfu->fill(in);
        dfu->readAll();
        break;
    }
    }
    return 0;
}
