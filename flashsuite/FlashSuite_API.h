/*
 * FlashSuite_API.h - flash-programming library for microcontrollers held in their
 * USB DFU boot loader (USB DFU 1.1 with the 1.1a flash extension).
 *
 * Call contract
 * -------------
 * All functions are meant to be called from one thread (the caller's GUI thread).
 * The display callbacks are invoked synchronously on that same thread while a
 * long operation (downloadFile) runs.
 *
 * Buffers and records handed out by the library belong to the library; the caller
 * never frees them (except fileData_C, which goes back through freeFileData):
 *   - the dfuDeviceInfo array of getDfuDeviceList stays valid until the next
 *     getDfuDeviceList or deleteInterfaceList;
 *   - the byte buffers of readMemory stay valid until the next
 *     connectDfuBootloader, execute or deleteInterfaceList;
 *   - the generalInf record of getDeviceGeneralInf lives as long as the process;
 *     its contents are replaced by the next successful getDeviceGeneralInf.
 *
 * Results: 0 means success, anything else failure, unless a function says otherwise.
 * A failed device operation leaves the boot loader in a state from which the next
 * call can start again (its error status cleared, any transfer aborted).
 *
 * Settings (environment), read once, at their first use (the first device list, the
 * first attach), and not again for the life of the process:
 *   KVR_FLASH_TRANSPORT     "usb" (default: libusb-1.0, vendor 0x0483 product 0xDF11)
 *                           or "virtual" (device files, see below)
 *   KVR_VIRTUAL_DEVICE_DIR  folder of virtual device files (default "virtual-devices"
 *                           in the working directory)
 *   KVR_FLASH_WRITE_ALL_PAGES  "1": downloadFile writes every page (see there)
 * Tests that need another transport part way through choose it with
 * selectTransportForTests.
 *
 * Wide texts are wchar_t, NUL-terminated.
 */
#ifndef FLASHSUITE_API_H
#define FLASHSUITE_API_H

#include <stddef.h>
#include <wchar.h>

/* USB vendor and product id of the boot loaders in DFU mode: what callers ask
 * getDfuDeviceList for, and what virtual devices present themselves as. */
#define FLASHSUITE_DFU_VENDOR_ID 0x0483
#define FLASHSUITE_DFU_PRODUCT_ID 0xDF11

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of the DFU device list (224 bytes). */
typedef struct dfuDeviceInfo {
    char usbIndex[10];       /*   0: text index of the USB interface, NUL-terminated */
    int busNumber;           /*  12 */
    int addressNumber;       /*  16 */
    char productId[100];     /*  20: product string of the device */
    char serialNumber[100];  /* 120: serial number string of the device */
    unsigned int dfuVersion; /* 220: bcdDFUVersion of the functional descriptor */
} dfuDeviceInfo;

/* Attach parameters (16 bytes). */
typedef struct dfuConnectParameters {
    char *usb_index; /*   0 */
    char rdu;        /*   8: read-unprotect request (not acted upon) */
    char tzenreg;    /*   9: reserved */
} dfuConnectParameters;

/* General information about the attached device (496 bytes). */
typedef struct generalInf {
    unsigned short deviceId; /*   0: low 12 bits of the chip's ID code, 0 if unknown */
    int flashSize;           /*   4: KiB of the internal flash memory map */
    int bootloaderVersion;   /*   8: bcdDevice of the device descriptor */
    char type[4];            /*  12 */
    char cpu[20];            /*  16 */
    char name[100];          /*  36: product string */
    char series[100];        /* 136 */
    char description[150];   /* 236: memory map text of the flash alternate setting */
    char revisionId[8];      /* 386 */
    char board[100];         /* 394 */
} generalInf;

/* Display callbacks, called on the caller's thread (24 bytes). */
typedef struct displayCallBacks {
    void (*initProgressBar)(void);                       /*  0 */
    void (*logMessage)(int msgType, const wchar_t *str); /*  8 */
    void (*loadBar)(int currProgress, int total);        /* 16 */
} displayCallBacks;

/* One contiguous piece of an image file (16 bytes). */
typedef struct segmentData_C {
    int address;         /*  0: target address */
    int size;            /*  4: byte count */
    unsigned char *data; /*  8 */
} segmentData_C;

/* An opened image file (16 bytes). */
typedef struct fileData_C {
    int Type;                /*  0: one of FILE_TYPE_* */
    int segmentsNbr;         /*  4 */
    segmentData_C *segments; /*  8: segmentsNbr entries, in ascending address order */
} fileData_C;

/* fileData_C.Type */
enum {
    FILE_TYPE_BIN = 0, /* raw binary: one segment, address 0 (the address is given
                                   to downloadFile) */
    FILE_TYPE_HEX = 1, /* Intel HEX */
    FILE_TYPE_SREC = 2 /* Motorola S-record */
};

/* msgType values passed to displayCallBacks.logMessage */
enum {
    MSG_INFO = 0,  /* progress and status text, e.g. "erasing sector 51 at 0x08019800" */
    MSG_TITLE = 1, /* start of an operation */
    MSG_WARNING = 2,
    MSG_ERROR = 3,
    MSG_VERBOSE = 5 /* details, only with a verbosity level of 2 or more */
};

/* Where the library would find its loaders; kept, not needed by the DFU path. */
void setLoadersPath(const char *path);

/* Registers the display callbacks (copied; null members are skipped). */
void setDisplayCallbacks(displayCallBacks callbacks);

/* 0 = errors only, 1 = normal, 2 or more = verbose. */
void setVerbosityLevel(int level);

/* Lists the devices in DFU mode with the given ids. Returns their number (0 for none
   or when the transport cannot be used, the reason then being logged) and, when
   non-zero, sets *dfuDeviceList to an array of that many entries. */
int getDfuDeviceList(dfuDeviceInfo **dfuDeviceList, int pid, int vid);

/* Attaches to the device whose usbIndex text is given (from the last device list);
   detaches any device attached before. */
int connectDfuBootloader(const char *usbIndex);

/* General information about the attached device; null when none is attached. */
generalInf *getDeviceGeneralInf(void);

/* Reads size bytes at address from the attached device and sets *data to them.
   On failure returns non-zero and sets *data to null. */
int readMemory(unsigned int address, unsigned char **data, unsigned int size);

/* Opens a .bin, Intel HEX (.hex/.ihex) or S-record (.srec/.s19/.s28/.s37/.mot) file.
   The type is taken from the contents; null when the file is unreadable, malformed,
   truncated or fails a checksum. */
fileData_C *fileOpen(const wchar_t *filePath);

/* Releases a record returned by fileOpen; null is ignored. */
void freeFileData(fileData_C *data);

/* Writes an image file to the attached device. address is where a .bin file goes
   (HEX and S-record files carry their own addresses). skipErase 0 erases the pages
   the image covers first; verify 1 reads the image back and compares. binPath is
   accepted for compatibility and not used. Progress goes through the callbacks.
   With erasing, the pages the image covers are read first; a page that already holds
   what the write would leave (the image's bytes, erased cells elsewhere) is neither
   erased nor written, but verified like the rest and counted in the progress
   (KVR_FLASH_WRITE_ALL_PAGES=1 writes every page). The page holding the image's end is erased and written last; its old
   content is read first and written back (verified) when its new content fails while
   the device still answers. Each operation waits at most 20 s for a busy device. */
int downloadFile(const wchar_t *filePath, unsigned int address, unsigned int skipErase, unsigned int verify,
                 const wchar_t *binPath);

/* Makes the attached device leave DFU mode and start the code at address. */
int execute(unsigned int address);

/* Releases the device list and detaches from the device. */
void deleteInterfaceList(void);

/* For tests only, never called by the program: replaces the transport that the settings
   chose (KVR_FLASH_TRANSPORT, KVR_VIRTUAL_DEVICE_DIR) for the rest of the process, or until
   the next call. kind is "usb" or "virtual"; virtualDeviceDir is the folder of the virtual
   device files (null or empty: "virtual-devices"). Releases the device list and detaches
   first, as deleteInterfaceList does. Returns 0, or -1 (nothing changed) for another kind. */
int selectTransportForTests(const char *kind, const char *virtualDeviceDir);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Record layouts as callers rely on them (64-bit pointers). */
#ifdef __cplusplus
#define FLASHSUITE_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define FLASHSUITE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

FLASHSUITE_STATIC_ASSERT(sizeof(void *) == 8, "64-bit pointers expected");

FLASHSUITE_STATIC_ASSERT(offsetof(dfuDeviceInfo, usbIndex) == 0, "dfuDeviceInfo.usbIndex");
FLASHSUITE_STATIC_ASSERT(offsetof(dfuDeviceInfo, busNumber) == 12, "dfuDeviceInfo.busNumber");
FLASHSUITE_STATIC_ASSERT(offsetof(dfuDeviceInfo, addressNumber) == 16, "dfuDeviceInfo.addressNumber");
FLASHSUITE_STATIC_ASSERT(offsetof(dfuDeviceInfo, productId) == 20, "dfuDeviceInfo.productId");
FLASHSUITE_STATIC_ASSERT(offsetof(dfuDeviceInfo, serialNumber) == 120, "dfuDeviceInfo.serialNumber");
FLASHSUITE_STATIC_ASSERT(offsetof(dfuDeviceInfo, dfuVersion) == 220, "dfuDeviceInfo.dfuVersion");
FLASHSUITE_STATIC_ASSERT(sizeof(dfuDeviceInfo) == 224, "dfuDeviceInfo size");

FLASHSUITE_STATIC_ASSERT(offsetof(dfuConnectParameters, usb_index) == 0, "dfuConnectParameters.usb_index");
FLASHSUITE_STATIC_ASSERT(offsetof(dfuConnectParameters, rdu) == 8, "dfuConnectParameters.rdu");
FLASHSUITE_STATIC_ASSERT(offsetof(dfuConnectParameters, tzenreg) == 9, "dfuConnectParameters.tzenreg");
FLASHSUITE_STATIC_ASSERT(sizeof(dfuConnectParameters) == 16, "dfuConnectParameters size");

FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, deviceId) == 0, "generalInf.deviceId");
FLASHSUITE_STATIC_ASSERT(sizeof(((generalInf *)0)->deviceId) == 2, "generalInf.deviceId width");
FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, flashSize) == 4, "generalInf.flashSize");
FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, bootloaderVersion) == 8, "generalInf.bootloaderVersion");
FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, type) == 12, "generalInf.type");
FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, cpu) == 16, "generalInf.cpu");
FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, name) == 36, "generalInf.name");
FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, series) == 136, "generalInf.series");
FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, description) == 236, "generalInf.description");
FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, revisionId) == 386, "generalInf.revisionId");
FLASHSUITE_STATIC_ASSERT(offsetof(generalInf, board) == 394, "generalInf.board");
FLASHSUITE_STATIC_ASSERT(sizeof(generalInf) == 496, "generalInf size");

FLASHSUITE_STATIC_ASSERT(offsetof(displayCallBacks, initProgressBar) == 0, "displayCallBacks.initProgressBar");
FLASHSUITE_STATIC_ASSERT(offsetof(displayCallBacks, logMessage) == 8, "displayCallBacks.logMessage");
FLASHSUITE_STATIC_ASSERT(offsetof(displayCallBacks, loadBar) == 16, "displayCallBacks.loadBar");
FLASHSUITE_STATIC_ASSERT(sizeof(displayCallBacks) == 24, "displayCallBacks size");

FLASHSUITE_STATIC_ASSERT(offsetof(fileData_C, Type) == 0, "fileData_C.Type");
FLASHSUITE_STATIC_ASSERT(offsetof(fileData_C, segmentsNbr) == 4, "fileData_C.segmentsNbr");
FLASHSUITE_STATIC_ASSERT(offsetof(fileData_C, segments) == 8, "fileData_C.segments");
FLASHSUITE_STATIC_ASSERT(sizeof(fileData_C) == 16, "fileData_C size");

FLASHSUITE_STATIC_ASSERT(offsetof(segmentData_C, address) == 0, "segmentData_C.address");
FLASHSUITE_STATIC_ASSERT(offsetof(segmentData_C, size) == 4, "segmentData_C.size");
FLASHSUITE_STATIC_ASSERT(offsetof(segmentData_C, data) == 8, "segmentData_C.data");
FLASHSUITE_STATIC_ASSERT(sizeof(segmentData_C) == 16, "segmentData_C size");

#undef FLASHSUITE_STATIC_ASSERT

#endif /* FLASHSUITE_API_H */
