#ifndef CURLSHARE_H
#define CURLSHARE_H

#include <QtGlobal>

#include <mutex>
#include <vector>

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
// closed meanwhile is dropped by libcurl before use, and a request that fails on a reused
// connection before any answer comes is made again on a new connection.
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

    // Makes easy (a CURL handle) use the share, sets the socket options that a reused
    // connection needs and has its sockets kept out of child processes.
    void attach(void *easy);

    // Acknowledges at once what the connections have received so far, instead of after the
    // kernel's acknowledgement delay (Linux; elsewhere nothing). A server that writes an
    // answer's head and body separately (or its TLS session tickets before the answer) holds
    // the second part back until the first is acknowledged: a delayed acknowledgement costs
    // up to 40 ms per request there. The transfer loop calls this after each round of
    // reading.
    void acknowledgeReceived();

    // The sockets of the open connections (kept up to date through attach()'s callbacks).
    void opened(qintptr socket);
    void closed(qintptr socket);

private:
    CurlShare();
    ~CurlShare();

    void *mShare = nullptr;
    // One lock per kind of shared data (curl_lock_data values up to CURL_LOCK_DATA_LAST).
    std::mutex mLocks[8];
    std::mutex mSocketsLock;
    std::vector<qintptr> mSockets;
};

#endif // CURLSHARE_H
