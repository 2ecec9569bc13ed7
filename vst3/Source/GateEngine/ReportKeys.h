#pragma once

namespace gate::reportKeys
{
// The gate's fields in the report, for the engine that writes them and the renderer and tests that
// read them (the page reads the same names from the state stream).
inline constexpr const char* red = "red";       // the most reduction since the last report, dB
inline constexpr const char* redMin = "redMin"; // the least, dB
inline constexpr const char* key = "key";       // the loudest key level, linear
inline constexpr const char* open = "open";     // 1 while either side is open
inline constexpr const char* flips = "flips";   // open/close changes so far, each side counted
inline constexpr const char* ext = "ext";       // 1 while the key comes from the side chain
} // namespace gate::reportKeys
