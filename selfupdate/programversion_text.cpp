// The version text alone, compiled once per version the build makes (see
// CMakeLists.txt): KVR_PROGRAM_VERSION is set by the build.
#include "programversion.h"

QString ProgramVersion::text()
{
    return QStringLiteral(KVR_PROGRAM_VERSION);
}
