// The wire facts of USB DFU 1.1 and the 1.1a flash extension, stated once for both sides:
// the host (DfuEngine, the USB and virtual transports) and the device (DfuDeviceModel, and
// through it the libusb stand-in and kvr-vdev). Request, state and status codes, the
// standard requests the host side needs, the DFU interface class, the functional and
// status descriptors' layout, the 1.1a commands' address packing and the ID code register.
#ifndef DFUPROTOCOL_H
#define DFUPROTOCOL_H

#include "FlashSuite_API.h"

#include <cstddef>
#include <cstdint>
#include <vector>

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
// bmRequestType values and fields of the standard requests.
constexpr uint8_t REQ_STANDARD_IN = 0x80;            // device to host, device recipient
constexpr uint8_t REQ_STANDARD_OUT = 0x00;           // host to device, device recipient
constexpr uint8_t REQ_STANDARD_INTERFACE_OUT = 0x01; // host to device, interface recipient
constexpr uint8_t REQ_DIRECTION_IN = 0x80;
constexpr uint8_t REQ_TYPE_MASK = 0x60;
constexpr uint8_t REQ_TYPE_STANDARD = 0x00;
constexpr uint8_t REQ_TYPE_CLASS = 0x20;

// Standard request numbers (USB 2.0, chapter 9).
enum StandardRequest : uint8_t {
    GET_STATUS_STANDARD = 0,
    GET_DESCRIPTOR = 6,
    GET_CONFIGURATION = 8,
    SET_CONFIGURATION = 9,
    GET_INTERFACE = 10,
    SET_INTERFACE = 11
};

// The interface class triple of a DFU interface in DFU mode (application specific class,
// DFU subclass, DFU mode protocol).
constexpr uint8_t INTERFACE_CLASS = 0xFE;
constexpr uint8_t INTERFACE_SUBCLASS = 0x01;
constexpr uint8_t INTERFACE_PROTOCOL_DFU_MODE = 0x02;
inline bool isDfuModeInterface(uint8_t cls, uint8_t subclass, uint8_t protocol)
{
    return cls == INTERFACE_CLASS && subclass == INTERFACE_SUBCLASS && protocol == INTERFACE_PROTOCOL_DFU_MODE;
}

// The DFU functional descriptor. One of 7 bytes (DFU 1.0) has no bcdDFUVersion; it then
// counts as 1.0.
struct FunctionalDescriptor {
    uint8_t attributes = 0;
    uint16_t detachTimeout = 0;
    uint16_t transferSize = 0;
    uint16_t dfuVersion = 0;
};
constexpr uint8_t FUNCTIONAL_DESCRIPTOR_MIN_LENGTH = 7;
// Decodes length bytes at d (the descriptor's own bLength, at least
// FUNCTIONAL_DESCRIPTOR_MIN_LENGTH, all of them readable).
FunctionalDescriptor decodeFunctionalDescriptor(const uint8_t *d, size_t length);
std::vector<uint8_t> encodeFunctionalDescriptor(const FunctionalDescriptor &f);

// The six bytes of a GETSTATUS reply.
struct StatusReply {
    uint8_t status = OK;
    uint32_t pollTimeout = 0; // ms, 24 bits on the wire
    uint8_t state = dfuIDLE;
    uint8_t iString = 0;
};
constexpr uint16_t STATUS_REPLY_LENGTH = 6;
constexpr uint32_t MAX_POLL_TIMEOUT = 0xFFFFFF;
StatusReply decodeStatusReply(const uint8_t *d);
void encodeStatusReply(const StatusReply &s, uint8_t *d);

// A 1.1a command with an address (set address, page erase): the command byte and the
// address, least significant byte first.
constexpr uint16_t ADDRESS_COMMAND_LENGTH = 5;
void packAddressCommand(Command command, uint32_t address, uint8_t *out);
// The address of an address command (length ADDRESS_COMMAND_LENGTH).
uint32_t unpackCommandAddress(const uint8_t *command);

// Little-endian 32-bit value, the byte order of the wire and of the chips' memory.
inline uint32_t readLe32(const uint8_t *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The chip's ID code register (revision in the upper half, device id in the low 12 bits),
// read through an alternate setting that maps it.
constexpr uint32_t ID_CODE_ADDRESS = 0xE0042000;
inline uint32_t makeIdCode(uint16_t revision, uint16_t deviceId)
{
    return uint32_t(revision) << 16 | (deviceId & 0xFFFu);
}
inline uint16_t idCodeDevice(uint32_t idCode)
{
    return uint16_t(idCode & 0xFFF);
}
inline uint16_t idCodeRevision(uint32_t idCode)
{
    return uint16_t(idCode >> 16);
}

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

// Vendor and product id of the boot loaders in DFU mode (stated in the API for its callers).
constexpr uint16_t VENDOR_ID = FLASHSUITE_DFU_VENDOR_ID;
constexpr uint16_t PRODUCT_ID = FLASHSUITE_DFU_PRODUCT_ID;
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
