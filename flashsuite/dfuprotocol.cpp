#include "dfuprotocol.h"

namespace dfu {

const char *stateName(int state)
{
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

} // namespace dfu
