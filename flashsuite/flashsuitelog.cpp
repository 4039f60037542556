/*
 * Formats printf-style messages and sends them as warnings or debug output to the "kvr.flashsuite"
 * Qt logging category.
 */
#include "flashsuitelog.h"

#include <QLoggingCategory>

#include <cstdarg>
#include <cstdio>

// The category's lowest enabled level is info, so debug output stays off unless logging rules
// enable it.
Q_LOGGING_CATEGORY(lcFlashSuite, "kvr.flashsuite", QtInfoMsg)

namespace {
QString format(const char *fmt, va_list ap)
{
    char buf[1024];
    // Messages longer than 1023 bytes are cut.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return QString::fromUtf8(buf);
}
} // namespace

void fsWarning(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const QString text = format(fmt, ap);
    va_end(ap);
    qCWarning(lcFlashSuite).noquote() << text;
}

void fsDebug(const char *fmt, ...)
{
    // The check comes first, so a disabled debug message is never formatted.
    if (!lcFlashSuite().isDebugEnabled())
        return;
    va_list ap;
    va_start(ap, fmt);
    const QString text = format(fmt, ap);
    va_end(ap);
    qCDebug(lcFlashSuite).noquote() << text;
}
