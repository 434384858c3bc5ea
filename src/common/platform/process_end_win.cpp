// Windows side of the end of a program: the process ends at once, after the standard streams are flushed.
// Plain Win32 and the standard library only.
#include "process_end.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace varazoz::platform {

void endProcess(int code)
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code); // only if the process could not end itself
}

} // namespace varazoz::platform
