#include "Children.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace test
{
namespace
{
    // A /proc file of a process that may end while it is read: a process gone between opening and reading
    // fails the read with ESRCH (which a std::istreambuf_iterator turns into an exception), and reads as
    // nothing here.
    std::string readWhileItLives (const std::string& path)
    {
        std::string text;
        const auto fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return text;
        char chunk[512];
        for (ssize_t got; (got = read (fd, chunk, sizeof (chunk))) > 0;)
            text.append (chunk, (size_t) got);
        close (fd);
        return text;
    }
} // namespace

std::vector<Child> livingChildren()
{
    std::vector<Child> found;
    std::unique_ptr<DIR, int (*) (DIR*)> proc (opendir ("/proc"), closedir);
    while (const auto* entry = proc != nullptr ? readdir (proc.get()) : nullptr)
    {
        const auto pid = std::atoi (entry->d_name);
        if (pid <= 0)
            continue;
        const auto dir = "/proc/" + std::to_string (pid);
        // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'
        const auto stat = readWhileItLives (dir + "/stat");
        char state = 0;
        int parent = 0;
        const auto close = stat.rfind (')');
        if (close != std::string::npos && std::sscanf (stat.c_str() + close + 1, " %c %d", &state, &parent) == 2
            && parent == (int) getpid() && state != 'Z')
        {
            const auto cmdline = readWhileItLives (dir + "/cmdline");
            found.push_back ({ (pid_t) pid, cmdline.substr (0, std::strlen (cmdline.c_str())) });
        }
    }
    return found;
}
} // namespace test
