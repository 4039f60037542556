// Diagnostics of the flash library, through Qt's logging (category "kvr.flashsuite").
#ifndef FLASHSUITELOG_H
#define FLASHSUITELOG_H

#if defined(__GNUC__)
#define FS_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define FS_PRINTF(a, b)
#endif

void fsWarning(const char *format, ...) FS_PRINTF(1, 2);
void fsDebug(const char *format, ...) FS_PRINTF(1, 2);

#endif
