/*
 * Downloads bucket objects over libcurl: get() reads one answer into memory, and download() splits
 * an object into one or more parts, each a configured easy handle from setUp(), and hands them to
 * runParts(), which drives the shared multi handle. The writeBody callback routes each part's data
 * three ways: into memory, straight to the OrderedSink when the part is the download's cursor, or
 * into the part's held buffer until S3Download::advance() reaches it. The sink's own thread writes
 * and hashes in file order. download() must call sink.finish() after runParts() and before
 * checking the file's size or MD5, because only then is every byte written.
 */
#include "s3transfer.h"

#include "curlshare.h"
#include "s3url.h"

#include <QCryptographicHash>
#include <QFileDevice>
#include <QRegularExpression>

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Writes the downloaded bytes to the file in order, and hashes them, on a thread of its own
// so that the transfer loop only hands data over.
class OrderedSink
{
public:
    // mThread is declared last, so loop() starts only after every other member is constructed.
    OrderedSink(QFileDevice *file, bool hash)
        : mFile(file)
        , mHash(hash)
        , mMd5(QCryptographicHash::Md5)
        , mThread([this] { loop(); })
    {}
    // Joins the thread even when download() returns early, for example when setUp() fails with the
    // sink on the stack; calling finish() a second time only returns the outcome.
    ~OrderedSink() { finish(); }

    // Queues data after everything pushed before; waits while much is queued. False once
    // writing has failed.
    bool push(QByteArray data)
    {
        // The room check runs before the data is added, so the queue can pass maxQueued by one
        // chunk: 15 MiB queued plus an 8 MiB held part gives 23 MiB. Blocking here stalls the curl
        // callback that called push(), which slows the transfer to the disk's pace.
        std::unique_lock<std::mutex> lock(mMutex);
        mRoom.wait(lock, [this] { return mQueued < maxQueued || mFailed; });
        if (mFailed)
            return false;
        mQueued += data.size();
        mQueue.push_back(std::move(data));
        mWork.notify_one();
        return true;
    }

    // Waits until everything is written; true when all of it was.
    bool finish()
    {
        {
            // mClosed is set under the lock so loop()'s wait sees it; loop() still drains the
            // queue and stops only once it is empty.
            std::lock_guard<std::mutex> lock(mMutex);
            mClosed = true;
            mWork.notify_one();
        }
        if (mThread.joinable())
            mThread.join();
        return !mFailed;
    }

    bool failed()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFailed;
    }

    // Complete only after finish() has joined the thread; before that the writer may still be
    // adding data.
    QByteArray md5() const { return mMd5.result(); }

private:
    static constexpr qint64 maxQueued = 16 * 1024 * 1024;

    // Writes outside the lock so that push() can keep queueing meanwhile; after a failure, queued
    // data is still taken off and counted down, but not written.
    void loop()
    {
        for (;;) {
            QByteArray data;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mWork.wait(lock, [this] { return !mQueue.empty() || mClosed; });
                if (mQueue.empty())
                    break;
                data = std::move(mQueue.front());
                mQueue.pop_front();
            }
            // mFailed is only set on this thread, so reading it here without the lock sees this
            // thread's own writes.
            const bool ok = !mFailed && mFile->write(data) == data.size();
            if (ok && mHash)
                mMd5.addData(data);
            std::lock_guard<std::mutex> lock(mMutex);
            mQueued -= data.size();
            if (!ok)
                mFailed = true;
            // Wakes a waiting push(), either to use the freed room or to return false after a
            // failure.
            mRoom.notify_all();
        }
        // The flush is skipped after a failure; a failed flush marks the sink failed, so finish()
        // returns false.
        const bool flushed = mFailed || mFile->flush();
        std::lock_guard<std::mutex> lock(mMutex);
        if (!flushed)
            mFailed = true;
        mRoom.notify_all();
    }

    QFileDevice *mFile;
    bool mHash;
    QCryptographicHash mMd5;
    std::mutex mMutex;
    std::condition_variable mWork;
    std::condition_variable mRoom;
    std::deque<QByteArray> mQueue;
    qint64 mQueued = 0;
    bool mClosed = false;
    bool mFailed = false;
    std::thread mThread; // last: starts once the members above exist
};

} // namespace

// One object being downloaded: its parts in file order and the first one not yet complete.
struct S3Download {
    OrderedSink *sink = nullptr;
    QVector<S3TransferPart *> parts;
    // Index of the first part not yet fully pushed; parts before it are all in the sink.
    int cursor = 0;
    qint64 size = 0;
    qint64 received = 0; // over all parts
    const std::function<void(qint64, qint64)> *progress = nullptr;

    void advance();
};

struct S3TransferPart {
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    long expectedStatus = 200;

    // Where the body goes: into memory (body) or, in file order, into the download.
    QByteArray *body = nullptr;
    S3Download *download = nullptr;
    int index = 0;
    // Filled only while index != download->cursor; advance() pushes it when the cursor arrives.
    QByteArray held; // data that arrived before the part's turn
    bool done = false;
    qint64 length = -1; // expected body length, -1 when not known
    qint64 received = 0;

    QByteArray errorBody; // start of a refusal's body, for the log
    bool writeFailed = false;
    bool tooLong = false; // more data than asked for
    // Handed to curl as CURLOPT_ERRORBUFFER, so it must live as long as the easy handle; being a
    // member, it does.
    char errorText[CURL_ERROR_SIZE] = {};

    ~S3TransferPart()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (headers)
            curl_slist_free_all(headers);
    }
};

// Example: part 0 is being written, and parts 1 and 2 are done with held data. When part 0
// completes, the cursor moves to 1 and pushes its held data, then to 2 and does the same. At part
// 3, still running, it pushes what part 3 holds and stops. From then on writeBody pushes part 3's
// data directly. If a push fails, the held data stays, and runParts learns of the failure from
// sink->failed().
void S3Download::advance()
{
    while (cursor < parts.size()) {
        S3TransferPart *part = parts.at(cursor);
        if (!part->held.isEmpty()) {
            if (!sink->push(std::move(part->held)))
                return;
            // Puts held in a known empty state after the move.
            part->held = QByteArray();
        }
        if (!part->done)
            return;
        ++cursor;
    }
}

namespace {

// Caps get() bodies; returning 0 from the callback makes curl end the transfer with a write error.
constexpr qint64 maxBodyInMemory = 64 * 1024 * 1024;

// Curl calls this for each chunk, at most CURLOPT_BUFFERSIZE bytes. Returning n accepts the chunk;
// returning 0 aborts the transfer.
size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *part = static_cast<S3TransferPart *>(user);
    const qint64 n = qint64(size) * qint64(count);

    long status = 0;
    curl_easy_getinfo(part->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != part->expectedStatus) {
        // A refusal: keep the start of its body (the S3 error document) for the log, write
        // nothing, and do not wait for more than that.
        if (part->errorBody.size() >= 4096)
            return 0;
        // Example: with 3000 bytes kept, a 2000-byte chunk adds 1096 bytes yet counts as taken;
        // the next chunk hits the 4096 limit and ends the transfer. runParts reports the status
        // before the curl result.
        part->errorBody.append(data, int(std::min<qint64>(n, 4096 - part->errorBody.size())));
        return size_t(n);
    }

    if (part->body) {
        if (part->body->size() + n > maxBodyInMemory)
            return 0;
        part->body->append(data, int(n));
        return size_t(n);
    }

    // Checked before anything is stored, so an overlong answer leaves no extra bytes in the file.
    if (part->length >= 0 && part->received + n > part->length) {
        part->tooLong = true;
        return 0;
    }
    S3Download *download = part->download;
    if (download->cursor == part->index) {
        if (!download->sink->push(QByteArray(data, int(n)))) {
            part->writeFailed = true;
            return 0;
        }
    } else {
        // Reserves the whole part on its first chunk; this happens only for ranged parts, since a
        // single GET has index 0 at cursor 0.
        if (part->held.isEmpty())
            part->held.reserve(int(part->length));
        part->held.append(data, int(n));
    }
    // Counts held bytes too, so progress reports what has arrived, not what has been written.
    part->received += n;
    download->received += n;
    if (download->progress && *download->progress)
        (*download->progress)(download->received, download->size);
    return size_t(n);
}

// The first <Code> element of the S3 error document; a body cut off at 4096 bytes before it gives
// an empty code.
QString errorCode(const QByteArray &body)
{
    static const QRegularExpression code(QStringLiteral("<Code>([^<]*)</Code>"));
    const QRegularExpressionMatch m = code.match(QString::fromUtf8(body));
    return m.hasMatch() ? m.captured(1) : QString();
}

// Exactly 32 hex digits; a tag with anything more, such as a dash and a part count, gets no MD5
// check.
bool isPlainMd5(const QString &etag)
{
    static const QRegularExpression md5(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return md5.match(etag).hasMatch();
}

// What may stand between the quotes of a header's entity tag: printable ASCII but the quote.
// Anything else would break the header line or could add one.
bool isEntityTagValue(const QString &etag)
{
    // An empty tag sends no If-Match header.
    if (etag.isEmpty())
        return false;
    for (const QChar c : etag) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E || c == QLatin1Char('"'))
            return false;
    }
    return true;
}

} // namespace

S3Transfer::S3Transfer(const RepositorySettings &settings)
    : mSettings(settings)
    , mScope(S3Url::signingScope(settings.region))
{
    // Without a share there is no multi handle, and runParts() then reports "libcurl not
    // available".
    mShare = CurlShare::process();
    if (mShare)
        mMulti = curl_multi_init();
}

S3Transfer::~S3Transfer()
{
    // The connections go back to the process's share, open for the next fetch.
    if (mMulti)
        curl_multi_cleanup(static_cast<CURLM *>(mMulti));
}

bool S3Transfer::setUp(S3TransferPart *part, const QByteArray &url)
{
    if (!mShare)
        return false;
    CURL *h = curl_easy_init();
    if (!h)
        return false;
    // Stored first, so the part's destructor frees the handle and its header list.
    part->easy = h;
    part->headers = curl_slist_append(part->headers, "x-amz-content-sha256: UNSIGNED-PAYLOAD");

    // libcurl copies string options when they are set, so these locals may go out of scope; the
    // header list is not copied, which is why it lives in the part.
    const QByteArray keyId = mSettings.accessKeyId.toUtf8();
    const QByteArray secret = mSettings.secretAccessKey.toUtf8();
    const QByteArray caFile = mSettings.caFile.toLocal8Bit();

    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Any redirect or URL to another scheme is refused.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L); // the path is signed as written
    curl_easy_setopt(h, CURLOPT_AWS_SIGV4, mScope.constData());
    curl_easy_setopt(h, CURLOPT_USERNAME, keyId.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, part->headers);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
#ifdef Q_OS_WIN
    else
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
    // A stalled transfer (under 1 byte/s for a minute) counts as failed.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // Bounds the chunk size writeBody receives.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, part);
    // Lets runParts() map a finished easy handle back to its part.
    curl_easy_setopt(h, CURLOPT_PRIVATE, part);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, part->errorText);
    mShare->attach(h);
    return true;
}

bool S3Transfer::runParts(const QVector<S3TransferPart *> &parts, S3Download *download)
{
    CURLM *multi = static_cast<CURLM *>(mMulti);
    if (!multi) {
        mError = QStringLiteral("libcurl not available");
        return false;
    }

    int next = 0;
    int active = 0;
    bool ok = true;
    // A part starts when a connection is free and it is not too far ahead of the part being
    // written, which bounds the data held in memory.
    auto startMore = [&]() {
        // For a download, a part may start only within maxParallel of the cursor: at cursor 2,
        // parts up to index 5. This keeps at most maxParallel parts in memory.
        while (next < parts.size() && active < maxParallel && (!download || next < download->cursor + maxParallel)) {
            if (curl_multi_add_handle(multi, parts.at(next)->easy) != CURLM_OK) {
                mError = QStringLiteral("cannot start a request");
                return false;
            }
            ++next;
            ++active;
        }
        return true;
    };
    ok = startMore();

    while (ok && active > 0) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            mError = QStringLiteral("transfer loop failed");
            ok = false;
            break;
        }
        mShare->acknowledgeReceived();
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            S3TransferPart *part = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &part);
            const CURLcode result = msg->data.result;
            long status = 0;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            curl_multi_remove_handle(multi, msg->easy_handle);
            --active;

            // A status of 0 means no answer came, so the curl result decides instead.
            if (status != 0 && status != part->expectedStatus) {
                mStatus = status;
                const QString code = errorCode(part->errorBody);
                mError = QStringLiteral("HTTP status %1%2")
                             .arg(status)
                             .arg(code.isEmpty() ? QString() : QStringLiteral(" ") + code);
                ok = false;
            } else if (result != CURLE_OK) {
                mError = part->tooLong ? QStringLiteral("longer answer than listed")
                         : part->writeFailed
                             ? QStringLiteral("cannot store the data")
                             : QStringLiteral("%1 (%2)").arg(QString::fromUtf8(curl_easy_strerror(result)),
                                                             QString::fromUtf8(part->errorText));
                ok = false;
            } else if (part->length >= 0 && part->received != part->length) {
                mError = QStringLiteral("short answer: %1 of %2 bytes").arg(part->received).arg(part->length);
                ok = false;
            } else {
                // Marking the part done and advancing may move the cursor, which lets startMore()
                // begin parts further on.
                part->done = true;
                if (download) {
                    download->advance();
                    if (download->sink->failed()) {
                        mError = QStringLiteral("cannot store the data");
                        ok = false;
                    }
                }
                if (ok)
                    ok = startMore();
            }
            if (!ok)
                break;
        }
        // Waits up to a second for socket activity before the next perform.
        if (ok && active > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            mError = QStringLiteral("transfer loop failed");
            ok = false;
        }
    }

    // On failure, end what is still running.
    for (S3TransferPart *part : parts)
        curl_multi_remove_handle(multi, part->easy);
    return ok;
}

bool S3Transfer::get(const QByteArray &url, QByteArray *body)
{
    mError.clear();
    mStatus = 0;
    body->clear();
    // The part lives on the stack; runParts() removes its handle from the multi before the
    // destructor cleans it up.
    S3TransferPart part;
    part.body = body;
    if (!setUp(&part, url)) {
        mError = QStringLiteral("libcurl not available");
        return false;
    }
    return runParts({&part}, nullptr);
}

bool S3Transfer::download(const QByteArray &url, qint64 size, const QString &etag, QFileDevice *file)
{
    mError.clear();
    mContentMd5.clear();
    mStatus = 0;
    if (size < 0) {
        mError = QStringLiteral("the listing gave no size");
        return false;
    }
    // Refused before any handle or thread work is set up for the transfer.
    if (size > maxObjectSize) {
        mError = QStringLiteral("listed size %1 bytes is beyond any firmware file (at most %2)")
                     .arg(size)
                     .arg(maxObjectSize);
        return false;
    }

    const bool checkMd5 = isPlainMd5(etag);
    const bool bindToVersion = isEntityTagValue(etag);
    const QByteArray ifMatch = "If-Match: \"" + etag.toLatin1() + '"';
    // The MD5 is computed while the data arrives whatever the ETag: the image cache keeps it.
    OrderedSink sink(file, true);
    S3Download download;
    download.sink = &sink;
    download.size = size;
    download.progress = &mProgress;

    std::vector<std::unique_ptr<S3TransferPart>> owned;
    // Example: 20 MiB gives parts of 8, 8 and 4 MiB, the first with range 0-8388607. A size of 0
    // goes through the loop once: one single GET expecting an empty body.
    const bool ranged = size > singleGetLimit;
    const qint64 step = ranged ? partSize : size;
    qint64 offset = 0;
    do {
        owned.emplace_back(new S3TransferPart);
        S3TransferPart *part = owned.back().get();
        part->download = &download;
        part->index = download.parts.size();
        part->length = std::min(step, size - offset);
        if (bindToVersion)
            part->headers = curl_slist_append(part->headers, ifMatch.constData());
        if (!setUp(part, url)) {
            mError = QStringLiteral("libcurl not available");
            return false;
        }
        if (ranged) {
            // A ranged request counts only 206 Partial Content as success; a 200 with the whole
            // object is treated as a refusal.
            part->expectedStatus = 206;
            const QByteArray range = QByteArray::number(offset) + '-' + QByteArray::number(offset + part->length - 1);
            curl_easy_setopt(part->easy, CURLOPT_RANGE, range.constData());
        }
        download.parts.append(part);
        offset += step;
    } while (offset < size);

    const bool transferred = runParts(download.parts, &download);
    // Runs even after a failed transfer so the writer thread is joined, keeping the transfer's
    // error rather than replacing it.
    if (!sink.finish()) {
        if (transferred)
            mError = QStringLiteral("cannot store the data");
        return false;
    }
    if (!transferred)
        return false;
    if (file->size() != size) {
        mError = QStringLiteral("length %1 instead of %2").arg(file->size()).arg(size);
        return false;
    }
    // toHex() gives lowercase digits, so the ETag is lowered before comparing.
    if (checkMd5 && sink.md5().toHex() != etag.toLower().toLatin1()) {
        mError = QStringLiteral("content does not match its ETag");
        return false;
    }
    mContentMd5 = sink.md5().toHex();
    return true;
}
