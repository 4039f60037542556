// Keys and query values as they go into signed request addresses: only unreserved characters
// and %XX escapes come out, and decoding gives back what went in.
#include "fuzzinput.h"
#include "repositorysettings.h"
#include "s3url.h"

namespace {

// The characters that checkEncoded lets through unescaped: ASCII letters, digits, and - . _ ~.
bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~';
}

void checkEncoded(const QByteArray &encoded, bool slashAllowed)
{
    for (int i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            // Both hex digits must be inside the buffer: "%4" at the end (i = 0, size 2) fails,
            // while "%41" (size 3) passes.
            FUZZ_CHECK(i + 2 < encoded.size(), "cut escape");
            const QByteArray hex = encoded.mid(i + 1, 2);
            // Only upper-case hex digits count, so an escape such as %2f fails.
            FUZZ_CHECK(hex.size() == 2 && QByteArray("0123456789ABCDEF").contains(hex[0])
                           && QByteArray("0123456789ABCDEF").contains(hex[1]),
                       "bad escape");
            i += 2;
        } else {
            FUZZ_CHECK(unreserved(c) || (slashAllowed && c == '/'), "character 0x%02X left as it is", c & 0xFF);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const QByteArray raw = QByteArray::fromStdString(in.rest());

    const QByteArray encoded = S3Url::encode(raw);
    checkEncoded(encoded, false);
    FUZZ_CHECK(QByteArray::fromPercentEncoding(encoded) == raw, "encoding does not decode to the input");

    const QString key = QString::fromUtf8(raw);
    const QByteArray path = S3Url::objectPath(key);
    FUZZ_CHECK(path.startsWith('/'), "path without a leading slash");
    checkEncoded(path, true);
    // The decoded path is compared with key.toUtf8() rather than raw, because invalid UTF-8 in raw
    // does not come back unchanged through QString::fromUtf8.
    FUZZ_CHECK(QByteArray::fromPercentEncoding(path.mid(1)) == key.toUtf8(), "path does not decode to the key");

    const int half = raw.size() / 2;
    // Three pairs: the input split in two halves (raw "abcde" gives "ab" and "cde"), a fixed name
    // with the whole input, and the whole input as a name with an empty value.
    S3Url::Query query{{raw.left(half), raw.mid(half)}, {"prefix", raw}, {raw, QByteArray()}};
    const QByteArray qs = S3Url::queryString(query);
    for (const QByteArray &pair : qs.split('&')) {
        const int eq = pair.indexOf('=');
        // Even the pair with an empty value must still carry its equals sign.
        FUZZ_CHECK(eq >= 0, "pair without =");
        checkEncoded(pair.left(eq), false);
        checkEncoded(pair.mid(eq + 1), false);
    }

    RepositorySettings settings;
    settings.endpoint = QString::fromUtf8(raw.left(half));
    settings.bucket = QStringLiteral("kolvane-fwrepository");
    settings.region = QString::fromUtf8(raw.mid(half));
    const QByteArray base = S3Url::bucketBase(settings);
    // An empty base skips the address checks.
    if (!base.isEmpty()) {
        FUZZ_CHECK(base.startsWith("https://kolvane-fwrepository."), "base %s", base.constData());
        for (const char c : base)
            FUZZ_CHECK(c > 0x20 && c < 0x7F, "control or blank in the base address");
        const QByteArray url = S3Url::objectUrl(settings, key);
        // Every object address must lie below the bucket base.
        FUZZ_CHECK(url.startsWith(base + '/'), "object address outside the bucket");
    }
    S3Url::signingScope(settings.region);
    return 0;
}
