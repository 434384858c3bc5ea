// A process that cannot end for a while after it is killed, as a core stuck in the kernel (taking its tunnel
// device down) cannot. It prints its pid, ignores SIGTERM, and blocks uninterruptibly: a child of its own
// holds the lock of the file the two share while its write waits on a page that only the child's own thread
// supplies, `holdMs` after the write began; this process's write waits for that lock. A SIGKILL takes effect
// only once the lock is let go.
//
//   varazoz-stuck-process-helper <file> <holdMs>
// Prints "unsupported" and exits 3 where the kernel offers no userfaultfd to this user.

#include <linux/userfaultfd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

int unsupported()
{
    std::printf("unsupported\n");
    std::fflush(stdout);
    return 3;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    const int holdMs = std::atoi(argv[2]);
    const int file = ::open(argv[1], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0)
        return 2;
    const long page = ::sysconf(_SC_PAGESIZE);
    // Made in the holder itself: a registration does not pass to a forked child.
    const auto watchedPage = [page](int &faults) -> char * {
        faults = int(::syscall(SYS_userfaultfd, O_CLOEXEC));
        uffdio_api api = { UFFD_API, 0, 0 };
        if (faults < 0 || ::ioctl(faults, UFFDIO_API, &api) != 0)
            return nullptr;
        void *region = ::mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        uffdio_register registration = { { reinterpret_cast<unsigned long>(region), static_cast<unsigned long>(page) },
            UFFDIO_REGISTER_MODE_MISSING, 0 };
        if (region == MAP_FAILED || ::ioctl(faults, UFFDIO_REGISTER, &registration) != 0)
            return nullptr;
        return static_cast<char *>(region);
    };
    int probe = -1;
    if (!watchedPage(probe))
        return unsupported();
    ::close(probe);

    if (::fork() == 0) {
        // The holder: its write takes the file's position lock, then waits for the page.
        int faults = -1;
        char *region = watchedPage(faults);
        if (!region)
            _exit(3);
        std::thread([=] {
            pollfd entry { faults, POLLIN, 0 };
            ::poll(&entry, 1, -1);
            uffd_msg message;
            if (::read(faults, &message, sizeof message) < 0)
                _exit(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            uffdio_zeropage zero = { { reinterpret_cast<unsigned long>(region), static_cast<unsigned long>(page) }, 0, 0 };
            ::ioctl(faults, UFFDIO_ZEROPAGE, &zero);
        }).detach();
        const ssize_t written = ::write(file, region, size_t(page));
        _exit(written < 0 ? 1 : 0);
    }
    std::signal(SIGTERM, SIG_IGN);
    ::usleep(100 * 1000); // the holder's write has begun
    std::printf("%d\n", int(::getpid()));
    std::fflush(stdout);
    if (::write(file, "x", 1) < 0) // blocked until the holder lets go
        return 1;
    for (;;)
        ::pause();
}
