#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise ends the run, so libFuzzer keeps the input that broke it.
inline void check (bool ok, const char* what)
{
    if (! ok)
    {
        std::fprintf (stderr, "fuzz: %s\n", what);
        std::abort();
    }
}
