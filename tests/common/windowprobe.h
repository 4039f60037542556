// What the main window shows, read by the app tests: its widgets by object name, and whether
// the identity panel is up.
#ifndef WINDOWPROBE_H
#define WINDOWPROBE_H

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <QtGlobal>

// An identity field with no value: 19 hyphens.
inline const QString H19 = QStringLiteral("-------------------");

template <typename T>
T *child(QWidget &w, const char *name)
{
    T *c = w.findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no widget %s", name);
    return c;
}

inline bool identityShown(QWidget &w)
{
    return child<QPushButton>(w, "UpDateFirmware")->isEnabled() && child<QLabel>(w, "FwVersion")->text() != H19;
}

#endif
