// A library preloaded into a test host (LD_PRELOAD) that watches what a plug-in does on the host's audio
// thread while it processes: every call of the memory allocator (malloc, calloc, realloc, free, of a null
// pointer too, the aligned forms, every operator new and delete), every lock or wait (pthread mutexes,
// condition variables, read-write locks, semaphores, futex through syscall), every sleep, and every read
// or write of a file or socket (and the other system calls a plug-in could make through libc: open,
// close, poll, ioctl, mmap). The host marks the stretch it watches with realtime_watch_enter() and
// realtime_watch_leave() around its call into the plug-in, on its audio thread; a call counts where its
// stack passes through the binary named by realtime_watch_binary() (by the end of its path, as the host
// loaded it), so the host's own work around the call does not. Each counted call is kept with its stack,
// once for each way it was made, for realtime_watch_report().
//
// It allocates nothing and takes no lock of its own while it watches: the calls go on to libc's own
// functions (__libc_malloc and the like, or the next definition found by dlsym, resolved before the host
// watches anything), and the records live in a fixed table.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);
}

namespace
{
constexpr int maxFrames = 40, maxRecords = 64;

struct Record
{
    const char* what;
    std::atomic<int> times;
    int frames;
    void* stack[maxFrames];
};

Record records[maxRecords];
std::atomic<int> counted { 0 }, kept { 0 };
char watchedBinary[4096] = "";

// the stretch a thread is watched for, and whether it is inside this library already
thread_local int watching = 0;
thread_local bool busy = false;

bool passesThroughTheBinary (void* const* stack, int frames)
{
    if (watchedBinary[0] == '\0')
        return true;
    for (int i = 0; i < frames; ++i)
    {
        Dl_info info {};
        if (dladdr (stack[i], &info) == 0 || info.dli_fname == nullptr)
            continue;
        const size_t length = std::strlen (info.dli_fname), wanted = std::strlen (watchedBinary);
        if (length >= wanted && std::strcmp (info.dli_fname + length - wanted, watchedBinary) == 0)
            return true;
    }
    return false;
}

// Keeps a call whose kind and stack are not kept yet (one audio thread writes the table at a time).
void keep (const char* what, void* const* stack, int frames)
{
    const int n = kept.load();
    for (int i = 0; i < n; ++i)
        if (records[i].what == what && records[i].frames == frames
            && std::memcmp (records[i].stack, stack, sizeof (void*) * (size_t) frames) == 0)
        {
            records[i].times.fetch_add (1);
            return;
        }
    if (n == maxRecords)
        return;
    records[n].what = what;
    records[n].times = 1;
    records[n].frames = frames;
    std::memcpy (records[n].stack, stack, sizeof (void*) * (size_t) frames);
    kept = n + 1;
}

void note (const char* what)
{
    if (watching == 0 || busy)
        return;
    busy = true;
    void* stack[maxFrames];
    const int frames = backtrace (stack, maxFrames);
    if (passesThroughTheBinary (stack, frames))
    {
        counted.fetch_add (1);
        keep (what, stack, frames);
    }
    busy = false;
}

// The next definition of a libc function, found once, before anything is watched.
template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

#define ZELVO_NEXT(name) static const auto real = next<decltype (&::name)> (#name)

__attribute__ ((constructor)) void warmUp()
{
    // backtrace loads libgcc_s at its first call, which allocates: not while watching
    void* stack[4];
    backtrace (stack, 4);
}
} // namespace

extern "C"
{
// ---- what the host calls ----
__attribute__ ((visibility ("default"))) void realtime_watch_binary (const char* pathEnd)
{
    std::snprintf (watchedBinary, sizeof (watchedBinary), "%s", pathEnd != nullptr ? pathEnd : "");
}
__attribute__ ((visibility ("default"))) void realtime_watch_enter() { ++watching; }
__attribute__ ((visibility ("default"))) void realtime_watch_leave() { --watching; }
__attribute__ ((visibility ("default"))) int realtime_watch_count() { return counted.load(); }
__attribute__ ((visibility ("default"))) void realtime_watch_reset()
{
    counted = 0;
    kept = 0;
}
// Writes each kind of call kept (each stack once) and its stack to the file descriptor.
__attribute__ ((visibility ("default"))) void realtime_watch_report (int fd)
{
    dprintf (fd, "%d calls on the audio thread, %d ways:\n", counted.load(), kept.load());
    for (int i = 0; i < kept.load(); ++i)
    {
        dprintf (fd, "call %d: %s, %d times\n", i + 1, records[i].what, records[i].times.load());
        backtrace_symbols_fd (records[i].stack, records[i].frames, fd);
    }
}

// ---- the allocator ----
void* malloc (size_t size)
{
    note ("malloc");
    return __libc_malloc (size);
}
void* calloc (size_t count, size_t size)
{
    note ("calloc");
    return __libc_calloc (count, size);
}
void* realloc (void* p, size_t size)
{
    note ("realloc");
    return __libc_realloc (p, size);
}
void free (void* p)
{
    note (p == nullptr ? "free (of a null pointer)" : "free");
    __libc_free (p);
}
void* memalign (size_t alignment, size_t size)
{
    note ("memalign");
    return __libc_memalign (alignment, size);
}
void* aligned_alloc (size_t alignment, size_t size)
{
    note ("aligned_alloc");
    return __libc_memalign (alignment, size);
}
int posix_memalign (void** out, size_t alignment, size_t size)
{
    note ("posix_memalign");
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

// ---- locks and waits ----
int pthread_mutex_lock (pthread_mutex_t* m)
{
    ZELVO_NEXT (pthread_mutex_lock);
    note ("pthread_mutex_lock");
    return real (m);
}
int pthread_mutex_trylock (pthread_mutex_t* m)
{
    ZELVO_NEXT (pthread_mutex_trylock);
    note ("pthread_mutex_trylock");
    return real (m);
}
int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t)
{
    ZELVO_NEXT (pthread_mutex_timedlock);
    note ("pthread_mutex_timedlock");
    return real (m, t);
}
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    ZELVO_NEXT (pthread_cond_wait);
    note ("pthread_cond_wait");
    return real (c, m);
}
int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
{
    ZELVO_NEXT (pthread_cond_timedwait);
    note ("pthread_cond_timedwait");
    return real (c, m, t);
}
int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t)
{
    ZELVO_NEXT (pthread_cond_clockwait);
    note ("pthread_cond_clockwait");
    return real (c, m, clock, t);
}
int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    ZELVO_NEXT (pthread_rwlock_rdlock);
    note ("pthread_rwlock_rdlock");
    return real (l);
}
int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    ZELVO_NEXT (pthread_rwlock_wrlock);
    note ("pthread_rwlock_wrlock");
    return real (l);
}
int sem_wait (sem_t* s)
{
    ZELVO_NEXT (sem_wait);
    note ("sem_wait");
    return real (s);
}
int sem_timedwait (sem_t* s, const timespec* t)
{
    ZELVO_NEXT (sem_timedwait);
    note ("sem_timedwait");
    return real (s, t);
}
long syscall (long number, ...)
{
    ZELVO_NEXT (syscall);
    note (number == SYS_futex ? "syscall (futex)" : "syscall");
    va_list args;
    va_start (args, number);
    long a[6];
    for (auto& x : a)
        x = va_arg (args, long);
    va_end (args);
    return real (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// ---- sleeps ----
int nanosleep (const timespec* t, timespec* left)
{
    ZELVO_NEXT (nanosleep);
    note ("nanosleep");
    return real (t, left);
}
int clock_nanosleep (clockid_t clock, int flags, const timespec* t, timespec* left)
{
    ZELVO_NEXT (clock_nanosleep);
    note ("clock_nanosleep");
    return real (clock, flags, t, left);
}
int usleep (useconds_t us)
{
    ZELVO_NEXT (usleep);
    note ("usleep");
    return real (us);
}
int sched_yield()
{
    ZELVO_NEXT (sched_yield);
    note ("sched_yield");
    return real();
}

// ---- files and sockets ----
ssize_t read (int fd, void* buffer, size_t n)
{
    ZELVO_NEXT (read);
    note ("read");
    return real (fd, buffer, n);
}
ssize_t write (int fd, const void* buffer, size_t n)
{
    ZELVO_NEXT (write);
    note ("write");
    return real (fd, buffer, n);
}
ssize_t pread (int fd, void* buffer, size_t n, off_t at)
{
    ZELVO_NEXT (pread);
    note ("pread");
    return real (fd, buffer, n, at);
}
ssize_t pwrite (int fd, const void* buffer, size_t n, off_t at)
{
    ZELVO_NEXT (pwrite);
    note ("pwrite");
    return real (fd, buffer, n, at);
}
ssize_t readv (int fd, const iovec* v, int n)
{
    ZELVO_NEXT (readv);
    note ("readv");
    return real (fd, v, n);
}
ssize_t writev (int fd, const iovec* v, int n)
{
    ZELVO_NEXT (writev);
    note ("writev");
    return real (fd, v, n);
}
ssize_t recv (int fd, void* buffer, size_t n, int flags)
{
    ZELVO_NEXT (recv);
    note ("recv");
    return real (fd, buffer, n, flags);
}
ssize_t recvfrom (int fd, void* buffer, size_t n, int flags, sockaddr* from, socklen_t* length)
{
    ZELVO_NEXT (recvfrom);
    note ("recvfrom");
    return real (fd, buffer, n, flags, from, length);
}
ssize_t recvmsg (int fd, msghdr* message, int flags)
{
    ZELVO_NEXT (recvmsg);
    note ("recvmsg");
    return real (fd, message, flags);
}
ssize_t send (int fd, const void* buffer, size_t n, int flags)
{
    ZELVO_NEXT (send);
    note ("send");
    return real (fd, buffer, n, flags);
}
ssize_t sendto (int fd, const void* buffer, size_t n, int flags, const sockaddr* to, socklen_t length)
{
    ZELVO_NEXT (sendto);
    note ("sendto");
    return real (fd, buffer, n, flags, to, length);
}
ssize_t sendmsg (int fd, const msghdr* message, int flags)
{
    ZELVO_NEXT (sendmsg);
    note ("sendmsg");
    return real (fd, message, flags);
}
int poll (pollfd* fds, nfds_t n, int timeout)
{
    ZELVO_NEXT (poll);
    note ("poll");
    return real (fds, n, timeout);
}
int close (int fd)
{
    ZELVO_NEXT (close);
    note ("close");
    return real (fd);
}
int ioctl (int fd, unsigned long request, ...)
{
    ZELVO_NEXT (ioctl);
    note ("ioctl");
    va_list args;
    va_start (args, request);
    void* argument = va_arg (args, void*);
    va_end (args);
    return real (fd, request, argument);
}
} // extern "C"

// ---- operator new and delete ----
namespace
{
void* allocate (size_t size, const char* what)
{
    note (what);
    void* p = __libc_malloc (size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* allocateAligned (size_t size, std::align_val_t alignment, const char* what)
{
    note (what);
    void* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void release (void* p, const char* what)
{
    note (what);
    __libc_free (p);
}
} // namespace

void* operator new (size_t n) { return allocate (n, "operator new"); }
void* operator new[] (size_t n) { return allocate (n, "operator new[]"); }
void* operator new (size_t n, const std::nothrow_t&) noexcept
{
    note ("operator new (nothrow)");
    return __libc_malloc (n == 0 ? 1 : n);
}
void* operator new[] (size_t n, const std::nothrow_t&) noexcept
{
    note ("operator new[] (nothrow)");
    return __libc_malloc (n == 0 ? 1 : n);
}
void* operator new (size_t n, std::align_val_t a) { return allocateAligned (n, a, "operator new (aligned)"); }
void* operator new[] (size_t n, std::align_val_t a) { return allocateAligned (n, a, "operator new[] (aligned)"); }
void operator delete (void* p) noexcept { release (p, "operator delete"); }
void operator delete[] (void* p) noexcept { release (p, "operator delete[]"); }
void operator delete (void* p, size_t) noexcept { release (p, "operator delete (sized)"); }
void operator delete[] (void* p, size_t) noexcept { release (p, "operator delete[] (sized)"); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p, "operator delete (nothrow)"); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p, "operator delete[] (nothrow)"); }
void operator delete (void* p, std::align_val_t) noexcept { release (p, "operator delete (aligned)"); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p, "operator delete[] (aligned)"); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { release (p, "operator delete (sized, aligned)"); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { release (p, "operator delete[] (sized, aligned)"); }
