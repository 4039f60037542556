// The bucket listing as the network delivers it: XML reading, the choice of the object and
// the local file name made of its key. First line: the folder; the rest: the answer.
#include "fuzzinput.h"
#include "repositorydownloadfile.h"
#include "s3listing.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const std::string all = in.rest();
    // Splits at the first newline: for "fw\n<xml>" the folder is "fw" and the rest is the listing;
    // with no newline the folder is empty and the whole input is read as XML.
    const size_t nl = all.find('\n');
    const QString folder = QString::fromUtf8(all.substr(0, nl == std::string::npos ? 0 : nl).c_str());
    const QByteArray xml = QByteArray::fromStdString(nl == std::string::npos ? all : all.substr(nl + 1));

    S3Listing listing;
    if (!listing.parse(xml))
        return 0;
    for (const S3Listing::Object &o : listing.objects) {
        // Sizes down to -1 pass; anything lower fails.
        FUZZ_CHECK(o.size >= -1, "negative size");
        // Every ETag character kept must lie in 0x21..0x7E and must not be a double quote.
        for (const QChar c : o.etag)
            FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() < 0x7F && c != QLatin1Char('"'),
                       "ETag kept with a bad character");
    }
    const QString key = RepositoryDownloadFile::selectKey(listing.objects, folder);
    if (key.isEmpty())
        return 0;
    bool listed = false;
    // The selected key must equal one of the listed keys.
    for (const S3Listing::Object &o : listing.objects)
        listed = listed || o.key == key;
    FUZZ_CHECK(listed, "selected a key that was not listed");
    const QString name = RepositoryDownloadFile::localFileName(key);
    if (name.isEmpty())
        return 0;
    // A name that is not empty must hold no separator or colon and must not be . or ..
    FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && name != QLatin1String(".")
                   && name != QLatin1String("..") && !name.contains(QLatin1Char(':')),
               "unsafe local name");
    for (const QChar c : name)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F, "control character in a local name");
    return 0;
}
