/*
 * Takes the machine's local wall-clock time from Windows and passes on year to second, without
 * milliseconds.
 */
#include "platform/win32/win32_support.h"

#include "platform/per_system.h"

namespace vorpa::platform::per_system {

LocalTime local_time() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace vorpa::platform::per_system
