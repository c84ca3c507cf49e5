// Another program holding a write lease on a file, as a file server or a backup tool may: every
// open by another process fails with EAGAIN (EWOULDBLOCK) when made without waiting, and the
// kernel tells the holder to let go. This one does not let go until its standard input ends (or
// the kernel's own lease-break time has passed); it prints "leased" once it holds the lease.
// Usage: lease_holder FILE
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    // The kernel's call to let go is heard and not answered.
    std::signal(SIGIO, SIG_IGN);
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        std::fprintf(stderr, "lease_holder: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("leased\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return 0;
}
