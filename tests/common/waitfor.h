#ifndef WAITFOR_H
#define WAITFOR_H

#include <QTest>

#include <functional>

// Processes events until `condition` holds; false when `ms` ran out first.
// The long default suits the device tests, whose steps run real programs.
inline bool waitFor(const std::function<bool()> &condition, int ms = 20000)
{
    return QTest::qWaitFor(condition, ms);
}

#endif // WAITFOR_H
