// kvr-fsbench: writes and verifies a 400 KiB image on a virtual device with zero busy time
// through the flash library, several times, and prints the median transfer count and time.
#include "FlashSuite_API.h"
#include "dfudevicemodel.h"
#include "dfumodels.h"
#include "dfuprotocol.h"
#include "vdevpresets.h"
#include "virtualdevicefile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    // Takes the run count from the first argument, at least 1 (so "0" or a non-number still gives
    // one run), and 7 when there is none.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    char tmpl[] = "/tmp/kvr-fsbench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    // These are set before any flash library call so that the library's device list and transfers
    // go to the virtual devices in the new temporary directory.
    setenv("KVR_FLASH_TRANSPORT", "virtual", 1);
    setenv("KVR_VIRTUAL_DEVICE_DIR", dir.c_str(), 1);

    vdev::Options o;
    o.preset = DfuModels::KVR7000.name;
    VirtualDeviceState st;
    std::vector<uint8_t> flash;
    std::string error;
    const std::string device = dir + "/bench.vdev";
    // The preset's state and flash image are built once in memory; each run below writes them out
    // again as a new device file.
    if (!vdev::makeDevice(o, &st, &flash, &error)) {
        std::fprintf(stderr, "kvr-fsbench: %s\n", error.c_str());
        return 1;
    }
    const std::string imagePath = dir + "/image400k.bin";
    {
        // A fixed-seed pseudo-random fill gives the same 400 KiB image on every run and every
        // invocation, so runs stay comparable.
        std::vector<char> image(400 * 1024);
        uint32_t x = 12345;
        for (char &c : image) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 16);
        }
        std::ofstream(imagePath, std::ios::binary).write(image.data(), std::streamsize(image.size()));
    }
    // Widening each char on its own is enough here because the path is built only from the ASCII
    // template and fixed names.
    const std::wstring wpath(imagePath.begin(), imagePath.end());

    DfuDeviceModel model(device);
    std::vector<uint64_t> transfers;
    std::vector<double> seconds;
    int status = 0;
    for (int i = 0; i < runs && status == 0; ++i) {
        // A fresh device each run: one that already held the image would keep its pages.
        if (!VirtualDeviceFile::create(device, st, flash, true, &error)) {
            std::fprintf(stderr, "kvr-fsbench: %s\n", error.c_str());
            status = 1;
            break;
        }
        dfuDeviceInfo *list = nullptr;
        if (getDfuDeviceList(&list, dfu::PRODUCT_ID, dfu::VENDOR_ID) < 1
            || connectDfuBootloader(list[0].usbIndex) != 0) {
            std::fprintf(stderr, "kvr-fsbench: cannot attach to the virtual device\n");
            status = 1;
            break;
        }
        // The count is reset after attaching, so only the transfers of downloadFile itself are
        // counted.
        model.resetTransferCount();
        const auto t0 = std::chrono::steady_clock::now();
        const int r = downloadFile(wpath.c_str(), DfuModels::KVR7000.appStart, 0, 1, L"");
        const auto t1 = std::chrono::steady_clock::now();
        if (r != 0) {
            std::fprintf(stderr, "kvr-fsbench: download failed\n");
            status = 1;
        }
        transfers.push_back(model.transferCount());
        seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
        deleteInterfaceList();
    }
    unlink(imagePath.c_str());
    unlink(device.c_str());
    rmdir(dir.c_str());
    if (status != 0)
        return status;
    // Both lists are sorted separately and the middle element is taken from each; with the default
    // 7 runs that is index 3, the fourth smallest, and with an even count it is the upper of the
    // two middle values.
    std::sort(transfers.begin(), transfers.end());
    std::sort(seconds.begin(), seconds.end());
    std::printf("flashsuite-write-verify-400k: transfers=%llu seconds=%.3f\n",
                static_cast<unsigned long long>(transfers[transfers.size() / 2]), seconds[seconds.size() / 2]);
    return 0;
}
