#ifndef CURLSHARE_H
#define CURLSHARE_H

// What the requests of one fetch share through libcurl's share interface: name lookups,
// TLS sessions and open connections. A request made after another one to the same host
// then goes over the connection that is already open (no new TCP and TLS handshake: two
// round trips saved), and a further connection opened meanwhile resumes the TLS session
// (one round trip less than a full handshake).
//
// The handles that use it must be driven from one thread at a time (one multi handle);
// no locking is installed.
class CurlShare
{
public:
    CurlShare();
    ~CurlShare();
    CurlShare(const CurlShare &) = delete;
    CurlShare &operator=(const CurlShare &) = delete;

    // The CURLSH handle, or null when libcurl could not make one (requests then work
    // without sharing).
    void *handle() const { return mShare; }

    // Makes easy (a CURL handle) use the share and sets the socket options that a reused
    // connection needs.
    void attach(void *easy) const;

private:
    void *mShare = nullptr;
};

#endif // CURLSHARE_H
