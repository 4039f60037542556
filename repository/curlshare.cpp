#include "curlshare.h"

#include <curl/curl.h>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// libcurl's global state for the life of the process; set up before the share and cleaned
// up after it.
struct CurlGlobal {
    CurlGlobal()
        : ok(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK)
    {}
    ~CurlGlobal()
    {
        if (ok)
            curl_global_cleanup();
    }
    const bool ok;
};

// The share's lock callbacks; user is the share's array of locks.
void lockShared(CURL *, curl_lock_data data, curl_lock_access, void *user)
{
    static_cast<std::mutex *>(user)[data].lock();
}

void unlockShared(CURL *, curl_lock_data data, void *user)
{
    static_cast<std::mutex *>(user)[data].unlock();
}

// Kept connections outlive the fetch that opened them: no program the process starts later
// (the adb server, which outlives the program, in particular) may inherit their sockets.
int notInherited(void *share, curl_socket_t socket, curlsocktype)
{
    static_cast<CurlShare *>(share)->opened(qintptr(socket));
#ifdef _WIN32
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
#else
    const int flags = fcntl(socket, F_GETFD);
    if (flags >= 0)
        fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
#endif
    return CURL_SOCKOPT_OK;
}

int closeSocket(void *share, curl_socket_t socket)
{
    static_cast<CurlShare *>(share)->closed(qintptr(socket));
#ifdef _WIN32
    return closesocket(socket);
#else
    return close(socket);
#endif
}

} // namespace

static_assert(CURL_LOCK_DATA_LAST <= 8, "one lock per kind of shared data");

CurlShare *CurlShare::process()
{
    // Built once, on first use, by whichever thread comes first; the others wait for it.
    static CurlGlobal global;
    if (!global.ok)
        return nullptr;
    static CurlShare share;
    return &share;
}

CurlShare::CurlShare()
{
    CURLSH *share = curl_share_init();
    if (!share)
        return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockShared);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockShared);
    curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<std::mutex *>(mLocks));
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    mShare = share;
}

CurlShare::~CurlShare()
{
    // At the end of the process: the kept connections are closed here.
    if (mShare)
        curl_share_cleanup(static_cast<CURLSH *>(mShare));
}

void CurlShare::attach(void *easy)
{
    CURL *h = static_cast<CURL *>(easy);
    if (mShare)
        curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH *>(mShare));
    // Requests go out in one piece and small answers are not held back by Nagle's rule.
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &notInherited);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
}

void CurlShare::opened(qintptr socket)
{
    std::lock_guard<std::mutex> lock(mSocketsLock);
    mSockets.push_back(socket);
}

void CurlShare::closed(qintptr socket)
{
    std::lock_guard<std::mutex> lock(mSocketsLock);
    mSockets.erase(std::remove(mSockets.begin(), mSockets.end(), socket), mSockets.end());
}

void CurlShare::acknowledgeReceived()
{
#ifdef TCP_QUICKACK
    std::lock_guard<std::mutex> lock(mSocketsLock);
    const int on = 1;
    for (const qintptr socket : mSockets)
        setsockopt(int(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}
