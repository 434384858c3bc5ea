// Linux side of the end of a program: the usual exit.
#include "process_end.h"

#include <cstdlib>

namespace varazoz::platform {

void endProcess(int code)
{
    std::exit(code);
}

} // namespace varazoz::platform
