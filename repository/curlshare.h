#ifndef CURLSHARE_H
#define CURLSHARE_H

#include <mutex>

// What every repository request of the process shares through libcurl's share interface:
// name lookups, TLS sessions and open connections. A request made after another one to the
// same host (the download after its listing, and the listing of the next device's fetch a
// minute later) goes over the connection that is already open: no new TCP and TLS
// handshake, two round trips saved. A further connection opened meanwhile resumes a TLS
// session (one round trip less than a full handshake). libcurl only reuses a connection or
// a session for a request with the same host, port and TLS settings (CA file, verification).
//
// The share lives as long as the process and is guarded by locks, so fetches on different
// threads may use it, one after another or at once. A kept connection that the server has
// closed meanwhile is dropped by libcurl before use; S3Transfer retries a request that
// failed on a reused connection before any answer once on a new one.
class CurlShare
{
public:
    // The process's share; initialises libcurl on first use. Null when libcurl cannot be
    // initialised.
    static CurlShare *process();

    CurlShare(const CurlShare &) = delete;
    CurlShare &operator=(const CurlShare &) = delete;

    // The CURLSH handle, or null when libcurl could not make one (requests then work
    // without sharing).
    void *handle() const { return mShare; }

    // Makes easy (a CURL handle) use the share and sets the socket options that a reused
    // connection needs.
    void attach(void *easy) const;

private:
    CurlShare();
    ~CurlShare();

    void *mShare = nullptr;
    // One lock per kind of shared data (curl_lock_data values up to CURL_LOCK_DATA_LAST).
    std::mutex mLocks[8];
};

#endif // CURLSHARE_H
