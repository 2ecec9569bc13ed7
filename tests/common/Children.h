#pragma once

// The child processes of this program that are still alive (not zombies), read from /proc: the web view's
// helpers are among them.
#include <string>
#include <sys/types.h>
#include <vector>

namespace test
{
struct Child
{
    pid_t pid;
    std::string program; // argv[0] as it was started
};

std::vector<Child> livingChildren();
} // namespace test
