#pragma once

// The end of a program of ours, once everything it made has been torn down. Qt-free; one file per platform.

namespace varazoz::platform {

// Ends the process with `code`. Linux: as a return from main does. Windows: the standard streams are
// flushed and the process ends at once, without the runtime's own teardown that follows main (the unloading
// of its libraries). With the MinGW runtime that teardown can wait forever: the C++ runtime deletes its
// thread-local key under the thread library's key lock, and programs of ours were seen waiting on that lock
// for good after their last line. Nothing of ours runs there: the settings, the secure store and the log are
// written by then.
[[noreturn]] void endProcess(int code);

} // namespace varazoz::platform
