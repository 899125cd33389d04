// Preloaded into vitrella-admin by the tests of killed loads (LD_PRELOAD): counts the
// database engine's writes into one file and kills the process with SIGKILL just before
// the chosen one, so that a load can be cut off at a known point without a clock.
//
//   KILL_AT_WRITE_FILE   the file whose writes are counted (the catalogue)
//   KILL_AT_WRITE        kill before this write (1: the first); unset or 0: never
//   KILL_AT_WRITE_COUNT  a file that receives the number of writes when the process ends

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> writes{0};

long killAt()
{
    static const long at = [] {
        const char *value = std::getenv("KILL_AT_WRITE");
        return value ? std::atol(value) : 0L;
    }();
    return at;
}

bool isWatched(int fd)
{
    const char *watched = std::getenv("KILL_AT_WRITE_FILE");
    if (!watched)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    return std::strcmp(target, watched) == 0;
}

void count(int fd)
{
    if (!isWatched(fd))
        return;
    if (++writes == killAt())
        kill(getpid(), SIGKILL);
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void reportCount()
{
    if (const char *path = std::getenv("KILL_AT_WRITE_COUNT")) {
        if (FILE *file = std::fopen(path, "w")) {
            std::fprintf(file, "%ld\n", writes.load());
            std::fclose(file);
        }
    }
}

} // namespace

extern "C" ssize_t pwrite64(int fd, const void *buffer, size_t size, off64_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    count(fd);
    return real(fd, buffer, size, offset);
}

extern "C" ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    count(fd);
    return real(fd, buffer, size, offset);
}

extern "C" ssize_t write(int fd, const void *buffer, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    count(fd);
    return real(fd, buffer, size);
}
