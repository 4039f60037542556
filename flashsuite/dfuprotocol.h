// USB DFU 1.1 request, state and status codes, and the 1.1a flash extension's commands.
#ifndef DFUPROTOCOL_H
#define DFUPROTOCOL_H

#include <cstdint>

namespace dfu {

enum Request : uint8_t {
    DETACH = 0,
    DNLOAD = 1,
    UPLOAD = 2,
    GETSTATUS = 3,
    CLRSTATUS = 4,
    GETSTATE = 5,
    ABORT = 6
};

enum State : uint8_t {
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10
};

enum Status : uint8_t {
    OK = 0,
    errTARGET = 1,
    errFILE = 2,
    errWRITE = 3,
    errERASE = 4,
    errCHECK_ERASED = 5,
    errPROG = 6,
    errVERIFY = 7,
    errADDRESS = 8,
    errNOTDONE = 9,
    errFIRMWARE = 10,
    errVENDOR = 11,
    errUSBR = 12,
    errPOR = 13,
    errUNKNOWN = 14,
    errSTALLEDPKT = 15
};

// 1.1a extension: first byte of a DNLOAD with wBlockNum 0.
enum Command : uint8_t {
    CMD_GET = 0x00,
    CMD_SET_ADDRESS = 0x21,
    CMD_ERASE = 0x41,
    CMD_READ_UNPROTECT = 0x92
};

// bmRequestType values of the class requests (interface recipient).
constexpr uint8_t REQ_OUT = 0x21;
constexpr uint8_t REQ_IN = 0xA1;

// Results of a control transfer, with the same numbers libusb-1.0 uses.
enum TransferError : int {
    ERR_IO = -1,
    ERR_INVALID_PARAM = -2,
    ERR_ACCESS = -3,
    ERR_NO_DEVICE = -4,
    ERR_NOT_FOUND = -5,
    ERR_BUSY = -6,
    ERR_TIMEOUT = -7,
    ERR_OVERFLOW = -8,
    ERR_PIPE = -9 // stall
};

// Vendor and product id of the boot loaders in DFU mode.
constexpr uint16_t VENDOR_ID = 0x0483;
constexpr uint16_t PRODUCT_ID = 0xDF11;
constexpr uint16_t DFU_VERSION_EXT = 0x011A;

// USB descriptor types.
constexpr uint8_t DT_DEVICE = 1;
constexpr uint8_t DT_CONFIG = 2;
constexpr uint8_t DT_STRING = 3;
constexpr uint8_t DT_INTERFACE = 4;
constexpr uint8_t DT_DFU_FUNCTIONAL = 0x21;

const char *stateName(int state);
const char *statusName(int status);
const char *transferErrorName(int error);

} // namespace dfu

#endif
