#pragma once

#include <clocale>
#include <cstring>
#include <string>

namespace test
{
// For its scope, the process runs in a locale that writes "-3,5" (GTK and Qt hosts set the desktop's
// locale this way, with setlocale (LC_ALL, "")). `available` is false where the machine has no such
// locale; tools/setup.sh makes de_DE.UTF-8.
class DecimalCommaLocale
{
public:
    DecimalCommaLocale()
    {
        for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8" })
            if (std::setlocale (LC_ALL, name) != nullptr && std::strcmp (std::localeconv()->decimal_point, ",") == 0)
            {
                available = true;
                return;
            }
        std::setlocale (LC_ALL, saved.c_str());
    }

    ~DecimalCommaLocale() { std::setlocale (LC_ALL, saved.c_str()); }

    bool available = false;
    static constexpr const char* missing = "no locale with a decimal comma here (tools/setup.sh makes de_DE.UTF-8)";

private:
    std::string saved = std::setlocale (LC_ALL, nullptr);
};
} // namespace test
