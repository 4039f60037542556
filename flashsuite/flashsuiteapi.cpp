// Entry points of FlashSuite_API.h (first cut: no device found yet).
#include "FlashSuite_API.h"

extern "C" {

void setLoadersPath(const char *) {}
void setDisplayCallbacks(displayCallBacks) {}
void setVerbosityLevel(int) {}
int getDfuDeviceList(dfuDeviceInfo **, int, int) { return 0; }
int connectDfuBootloader(const char *) { return -1; }
generalInf *getDeviceGeneralInf(void) { return nullptr; }
int readMemory(unsigned int, unsigned char **data, unsigned int)
{
    if (data)
        *data = nullptr;
    return -1;
}
fileData_C *fileOpen(const wchar_t *) { return nullptr; }
void freeFileData(fileData_C *) {}
int downloadFile(const wchar_t *, unsigned int, unsigned int, unsigned int, const wchar_t *) { return -1; }
int execute(unsigned int) { return -1; }
void deleteInterfaceList(void) {}

}
