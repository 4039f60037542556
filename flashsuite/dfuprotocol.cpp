/*
 * Translates DFU protocol values between raw bytes and structs. It names states, statuses and
 * transfer errors for messages, encodes and decodes the functional descriptor and the six-byte
 * status reply in little-endian order, and packs address commands as a command byte followed by a
 * 32-bit address. Each function stands alone and keeps no state.
 */
#include "dfuprotocol.h"

namespace dfu {

const char *stateName(int state)
{
    // The array index is the state number, so the order must match; the bounds check below fits
    // these 11 entries (0 to 10).
    static const char *const names[] = {"appIDLE",          "appDETACH",   "dfuIDLE",
                                        "dfuDNLOAD-SYNC",   "dfuDNBUSY",   "dfuDNLOAD-IDLE",
                                        "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET",
                                        "dfuUPLOAD-IDLE",   "dfuERROR"};
    if (state < 0 || state > 10)
        return "unknown state";
    return names[state];
}

const char *statusName(int status)
{
    // Indexed by status code like the state table; the check below fits its 16 entries.
    static const char *const names[] = {"OK",         "errTARGET",       "errFILE",     "errWRITE",
                                        "errERASE",   "errCHECK_ERASED", "errPROG",     "errVERIFY",
                                        "errADDRESS", "errNOTDONE",      "errFIRMWARE", "errVENDOR",
                                        "errUSBR",    "errPOR",          "errUNKNOWN",  "errSTALLEDPKT"};
    if (status < 0 || status > 15)
        return "unknown status";
    return names[status];
}

const char *transferErrorName(int error)
{
    // Codes not listed here get the generic text from the default branch.
    switch (error) {
    case ERR_IO:
        return "input/output error";
    case ERR_INVALID_PARAM:
        return "invalid parameter";
    case ERR_ACCESS:
        return "access denied (insufficient permissions)";
    case ERR_NO_DEVICE:
        return "no device (it may have been disconnected)";
    case ERR_NOT_FOUND:
        return "entity not found";
    case ERR_BUSY:
        return "resource busy";
    case ERR_TIMEOUT:
        return "operation timed out";
    case ERR_OVERFLOW:
        return "overflow";
    case ERR_PIPE:
        return "pipe error (request stalled)";
    default:
        return "transfer error";
    }
}

FunctionalDescriptor decodeFunctionalDescriptor(const uint8_t *d, size_t length)
{
    FunctionalDescriptor f;
    // The caller must supply at least 7 bytes; the length and type bytes at offsets 0 and 1 are
    // not checked. For example, d[5]=0x00 and d[6]=0x08 give a transferSize of 2048.
    f.attributes = d[2];
    f.detachTimeout = uint16_t(d[3] | d[4] << 8);
    f.transferSize = uint16_t(d[5] | d[6] << 8);
    // A descriptor shorter than 9 bytes has no version field, so 0x0100 is assumed.
    f.dfuVersion = length >= 9 ? uint16_t(d[7] | d[8] << 8) : 0x0100;
    return f;
}

std::vector<uint8_t> encodeFunctionalDescriptor(const FunctionalDescriptor &f)
{
    // Always emits the full 9-byte form, so decoding it returns every field, the version included.
    return {9,
            DT_DFU_FUNCTIONAL,
            f.attributes,
            uint8_t(f.detachTimeout & 0xFF),
            uint8_t(f.detachTimeout >> 8),
            uint8_t(f.transferSize & 0xFF),
            uint8_t(f.transferSize >> 8),
            uint8_t(f.dfuVersion & 0xFF),
            uint8_t(f.dfuVersion >> 8)};
}

StatusReply decodeStatusReply(const uint8_t *d)
{
    StatusReply s;
    s.status = d[0];
    // The poll timeout is 24 bits wide: bytes 0x10, 0x27, 0x00 give 10000.
    s.pollTimeout = uint32_t(d[1]) | uint32_t(d[2]) << 8 | uint32_t(d[3]) << 16;
    s.state = d[4];
    s.iString = d[5];
    return s;
}

void encodeStatusReply(const StatusReply &s, uint8_t *d)
{
    d[0] = s.status;
    // Bits above 24 are dropped.
    d[1] = uint8_t(s.pollTimeout & 0xFF);
    d[2] = uint8_t((s.pollTimeout >> 8) & 0xFF);
    d[3] = uint8_t((s.pollTimeout >> 16) & 0xFF);
    d[4] = s.state;
    d[5] = s.iString;
}

void packAddressCommand(Command command, uint32_t address, uint8_t *out)
{
    // Writes 5 bytes, so out must hold at least 5. Address 0x08000000 becomes 00 00 00 08 after
    // the command byte.
    out[0] = command;
    out[1] = uint8_t(address);
    out[2] = uint8_t(address >> 8);
    out[3] = uint8_t(address >> 16);
    out[4] = uint8_t(address >> 24);
}

uint32_t unpackCommandAddress(const uint8_t *command)
{
    // Skips the command byte; the address starts at offset 1, where packAddressCommand puts it.
    return readLe32(command + 1);
}

} // namespace dfu
