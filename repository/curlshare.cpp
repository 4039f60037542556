#include "curlshare.h"

#include <curl/curl.h>

CurlShare::CurlShare()
{
    CURLSH *share = curl_share_init();
    if (!share)
        return;
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    mShare = share;
}

CurlShare::~CurlShare()
{
    if (mShare)
        curl_share_cleanup(static_cast<CURLSH *>(mShare));
}

void CurlShare::attach(void *easy) const
{
    CURL *h = static_cast<CURL *>(easy);
    if (mShare)
        curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH *>(mShare));
    // Requests go out in one piece and small answers are not held back by Nagle's rule.
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
}
