// Storage faults put into the built display from outside, for the end-to-end storage table: loaded
// with LD_PRELOAD, it makes every sync slow and fails one kind of call on one board file while a
// test keeps it armed, and logs every sync with the thread that made it.
//
//   VYR_SHIM_ROOT     the board's root as the kernel names it (realpath): only paths below it fail
//   VYR_SHIM_LOG      a file that gets one line per sync and per injected failure:
//                       "<call> tid=<tid> pid=<pid> <path>" (a sync whose tid is the pid ran on the
//                       GUI thread); "fault <op> <errno> <path>" for each failure
//   VYR_SHIM_SYNC_MS  every fsync, fdatasync, syncfs and sync sleeps this long first, as on worn flash
//   VYR_SHIM_ARM      a file; while it exists and holds "<op> <errno> <name>", every matching call
//                     fails with that errno. Ops: "open", "write", "rename" (either name), "fsync" (a
//                     file's), "fsyncdir" (a folder's; <name> is the folder below the root, as
//                     "/opt/VYR"). For the others <name> is a part of the file's own name, so
//                     "runtime" also names the temporary files of its saves.
//
// Written against the raw system calls where it reads its own files, so nothing here goes through
// what it intercepts.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum Op { OP_NONE, OP_OPEN, OP_WRITE, OP_RENAME, OP_FSYNC, OP_FSYNCDIR };

struct Fault
{
    enum Op op;
    int error;
    char name[PATH_MAX];
};

static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static const char *g_root;
static size_t g_rootLength;
static const char *g_arm;
static int g_syncMs;
static int g_log = -1;

// The arm file as last read, kept until its stamp changes.
static pthread_mutex_t g_armMutex = PTHREAD_MUTEX_INITIALIZER;
static struct Fault g_fault;
static struct timespec g_armStamp;
static ino_t g_armInode;
static off_t g_armSize = -1;

static void setUp(void)
{
    g_root = getenv("VYR_SHIM_ROOT");
    g_rootLength = g_root ? strlen(g_root) : 0;
    g_arm = getenv("VYR_SHIM_ARM");
    const char *ms = getenv("VYR_SHIM_SYNC_MS");
    g_syncMs = ms ? atoi(ms) : 0;
    const char *log = getenv("VYR_SHIM_LOG");
    if (log && *log)
        g_log = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

static void init(void)
{
    pthread_once(&g_once, setUp);
}

static void logLine(const char *text)
{
    if (g_log >= 0)
        syscall(SYS_write, g_log, text, strlen(text));
}

static enum Op opNamed(const char *word)
{
    if (strcmp(word, "open") == 0)
        return OP_OPEN;
    if (strcmp(word, "write") == 0)
        return OP_WRITE;
    if (strcmp(word, "rename") == 0)
        return OP_RENAME;
    if (strcmp(word, "fsync") == 0)
        return OP_FSYNC;
    if (strcmp(word, "fsyncdir") == 0)
        return OP_FSYNCDIR;
    return OP_NONE;
}

// The fault armed now; OP_NONE when the arm file is missing or names none.
static struct Fault armed(void)
{
    struct Fault none = {OP_NONE, 0, ""};
    if (!g_arm)
        return none;
    struct stat info;
    if (syscall(SYS_newfstatat, AT_FDCWD, g_arm, &info, 0) != 0)
        return none;
    pthread_mutex_lock(&g_armMutex);
    if (info.st_ino != g_armInode || info.st_size != g_armSize || info.st_mtim.tv_sec != g_armStamp.tv_sec
        || info.st_mtim.tv_nsec != g_armStamp.tv_nsec) {
        char text[PATH_MAX + 64] = "";
        const int fd = (int)syscall(SYS_openat, AT_FDCWD, g_arm, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const long n = syscall(SYS_read, fd, text, sizeof text - 1);
            text[n > 0 ? n : 0] = 0;
            syscall(SYS_close, fd);
        }
        char op[32] = "";
        g_fault = none;
        if (sscanf(text, "%31s %d %4095s", op, &g_fault.error, g_fault.name) == 3)
            g_fault.op = opNamed(op);
        g_armInode = info.st_ino;
        g_armSize = info.st_size;
        g_armStamp = info.st_mtim;
    }
    const struct Fault fault = g_fault;
    pthread_mutex_unlock(&g_armMutex);
    return fault;
}

static int pathOf(int fd, char *out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    if (n < 0) {
        out[0] = 0;
        return -1;
    }
    out[n] = 0;
    return 0;
}

// The absolute path a call names through a folder descriptor.
static void joined(int folder, const char *name, char *out, size_t size)
{
    char base[PATH_MAX] = "";
    if (name[0] == '/') {
        snprintf(out, size, "%s", name);
        return;
    }
    if (folder == AT_FDCWD) {
        if (syscall(SYS_getcwd, base, sizeof base) < 0)
            base[0] = 0;
    } else {
        pathOf(folder, base, sizeof base);
    }
    snprintf(out, size, "%s/%s", base, name);
}

static const char *below(const char *path)
{
    if (!g_root || g_rootLength == 0 || strncmp(path, g_root, g_rootLength) != 0)
        return NULL;
    return path + g_rootLength;
}

// Whether a call of `op` on `path` is to fail now; errno is then set.
static int fails(enum Op op, const char *path)
{
    init();
    const struct Fault fault = armed();
    if (fault.op != op || !path)
        return 0;
    const char *inside = below(path);
    if (!inside)
        return 0;
    int match;
    if (op == OP_FSYNCDIR) {
        match = strcmp(inside, fault.name) == 0;
    } else {
        const char *slash = strrchr(inside, '/');
        match = strstr(slash ? slash + 1 : inside, fault.name) != NULL;
    }
    if (!match)
        return 0;
    char line[PATH_MAX + 64];
    snprintf(line, sizeof line, "fault %s %d %s\n",
             op == OP_OPEN ? "open" : op == OP_WRITE ? "write" : op == OP_RENAME ? "rename"
                 : op == OP_FSYNC ? "fsync" : "fsyncdir",
             fault.error, path);
    logLine(line);
    // Error 0: only counted, the call goes through.
    if (fault.error == 0)
        return 0;
    errno = fault.error;
    return 1;
}

static int fdFails(enum Op op, int fd)
{
    init();
    if (armed().op != op)
        return 0;
    char path[PATH_MAX];
    if (pathOf(fd, path, sizeof path) != 0)
        return 0;
    if (op == OP_FSYNC || op == OP_FSYNCDIR) {
        struct stat info;
        if (fstat(fd, &info) != 0 || (op == OP_FSYNCDIR) != (S_ISDIR(info.st_mode) != 0))
            return 0;
    }
    return fails(op, path);
}

// A sync: logged with the thread that makes it as it begins, then slow.
static void syncing(const char *call, int fd)
{
    init();
    if (g_log >= 0) {
        char path[PATH_MAX] = "-";
        if (fd >= 0)
            pathOf(fd, path, sizeof path);
        char line[PATH_MAX + 96];
        snprintf(line, sizeof line, "%s tid=%ld pid=%d %s\n", call, (long)syscall(SYS_gettid), (int)getpid(), path);
        logLine(line);
    }
    if (g_syncMs > 0) {
        struct timespec left = {g_syncMs / 1000, (long)(g_syncMs % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

#define REAL(name) \
    static __typeof__(name) *real_##name; \
    if (!real_##name) \
        real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

static mode_t modeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
}

static int openFails(int folder, const char *path)
{
    init();
    if (!path || armed().op != OP_OPEN)
        return 0;
    char full[PATH_MAX];
    joined(folder, path, full, sizeof full);
    return fails(OP_OPEN, full);
}

int open(const char *path, int flags, ...)
{
    REAL(open);
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (openFails(AT_FDCWD, path))
        return -1;
    return real_open(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    REAL(open64);
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (openFails(AT_FDCWD, path))
        return -1;
    return real_open64(path, flags, mode);
}

int openat(int folder, const char *path, int flags, ...)
{
    REAL(openat);
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (openFails(folder, path))
        return -1;
    return real_openat(folder, path, flags, mode);
}

int openat64(int folder, const char *path, int flags, ...)
{
    REAL(openat64);
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (openFails(folder, path))
        return -1;
    return real_openat64(folder, path, flags, mode);
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    REAL(write);
    if (count > 0 && fdFails(OP_WRITE, fd))
        return -1;
    return real_write(fd, buffer, count);
}

ssize_t writev(int fd, const struct iovec *parts, int count)
{
    REAL(writev);
    if (count > 0 && fdFails(OP_WRITE, fd))
        return -1;
    return real_writev(fd, parts, count);
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, off_t offset)
{
    REAL(pwrite64);
    if (count > 0 && fdFails(OP_WRITE, fd))
        return -1;
    return real_pwrite64(fd, buffer, count, offset);
}

static int renameFails(int fromFolder, const char *from, int toFolder, const char *to)
{
    init();
    if (!from || !to || armed().op != OP_RENAME)
        return 0;
    char source[PATH_MAX];
    char target[PATH_MAX];
    joined(fromFolder, from, source, sizeof source);
    joined(toFolder, to, target, sizeof target);
    return fails(OP_RENAME, source) || fails(OP_RENAME, target);
}

int rename(const char *from, const char *to)
{
    REAL(rename);
    if (renameFails(AT_FDCWD, from, AT_FDCWD, to))
        return -1;
    return real_rename(from, to);
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    REAL(renameat);
    if (renameFails(fromFolder, from, toFolder, to))
        return -1;
    return real_renameat(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    REAL(renameat2);
    if (renameFails(fromFolder, from, toFolder, to))
        return -1;
    return real_renameat2(fromFolder, from, toFolder, to, flags);
}

int fsync(int fd)
{
    REAL(fsync);
    syncing("fsync", fd);
    if (fdFails(OP_FSYNC, fd) || fdFails(OP_FSYNCDIR, fd))
        return -1;
    return real_fsync(fd);
}

int fdatasync(int fd)
{
    REAL(fdatasync);
    syncing("fdatasync", fd);
    if (fdFails(OP_FSYNC, fd) || fdFails(OP_FSYNCDIR, fd))
        return -1;
    return real_fdatasync(fd);
}

int syncfs(int fd)
{
    REAL(syncfs);
    syncing("syncfs", fd);
    return real_syncfs(fd);
}

void sync(void)
{
    REAL(sync);
    syncing("sync", -1);
    real_sync();
}
