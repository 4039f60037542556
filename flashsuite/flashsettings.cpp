/*
 * Reads the three flash settings from the environment. Only an exact "virtual" or "1" changes the
 * defaults, and an empty folder name keeps the default folder.
 */
#include "flashsettings.h"

#include <cstdlib>
#include <cstring>

namespace {

FlashSettings read()
{
    FlashSettings s;
    const char *kind = std::getenv("KVR_FLASH_TRANSPORT");
    if (kind && std::strcmp(kind, "virtual") == 0)
        s.transport = "virtual";
    const char *dir = std::getenv("KVR_VIRTUAL_DEVICE_DIR");
    if (dir && *dir)
        s.virtualDeviceDir = dir;
    const char *all = std::getenv("KVR_FLASH_WRITE_ALL_PAGES");
    s.writeAllPages = all && std::strcmp(all, "1") == 0;
    return s;
}

} // namespace

const FlashSettings &FlashSettings::environment()
{
    // A function-local static, so read runs on the first call only.
    static const FlashSettings settings = read();
    return settings;
}
