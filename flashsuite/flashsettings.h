// The flash library's own settings. The library is used by the program, by the tools and by
// the tests, each through FlashSuite_API.h only, so it reads its few settings itself rather
// than depend on the program's settings module (settings/); that module lists them with the
// program's own. Read from the environment once, at their first use, never again: a process
// that wants another transport later (the tests) says so through selectTransportForTests.
#ifndef FLASHSETTINGS_H
#define FLASHSETTINGS_H

#include <string>

struct FlashSettings {
    // KVR_FLASH_TRANSPORT: "virtual" for virtual device files; anything else is "usb".
    std::string transport = "usb";
    // KVR_VIRTUAL_DEVICE_DIR: the folder of the virtual device files.
    std::string virtualDeviceDir = defaultVirtualDeviceDir();
    // KVR_FLASH_WRITE_ALL_PAGES=1: a write erases and writes every page the image covers,
    // also those that already hold their new content (for comparison runs).
    bool writeAllPages = false;

    static const char *defaultVirtualDeviceDir() { return "virtual-devices"; }

    // The settings of this process, read on the first call.
    static const FlashSettings &environment();
};

#endif // FLASHSETTINGS_H
