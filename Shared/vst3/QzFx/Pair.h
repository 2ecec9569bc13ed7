#pragma once

#include <cstring>

// QZ_PORTABLE_PAIRS forces the portable branch where SSE2 is there, so a test build can prove it.
#if defined(__SSE2__) && ! defined(QZ_PORTABLE_PAIRS)
#define QZ_SSE2_PAIRS 1
#include <emmintrin.h>
#endif

namespace qz::fx::pairs
{
// Two doubles worked on at once (GCC's and Clang's vector extension, which SSE2's registers are): each
// lane meets exactly the arithmetic a double alone would, rounded the same way, so a loop over pairs
// gives the same bits as the loop over samples; only faster, where the compiler would not pair the
// samples by itself. Masks are pairs whose lanes are all ones or all zeros.
using Pair = double __attribute__ ((vector_size (16)));
using PairMask = long long __attribute__ ((vector_size (16)));

inline Pair pairOf (double x) { return Pair { x, x }; }

inline Pair pairAt (const double* p)
{
    Pair v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void store (double* p, Pair v) { std::memcpy (p, &v, sizeof v); }

inline Pair mask (PairMask m) { return (Pair) m; }

#if defined(QZ_SSE2_PAIRS)
// Two floats widened to doubles.
inline Pair pairAt (const float* p) { return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 ((const __m128i*) p))); }

// Rounded to floats, lane by lane, as a double is rounded to a float.
inline void store (float* p, Pair v) { _mm_storel_epi64 ((__m128i*) p, _mm_castps_si128 (_mm_cvtpd_ps (v))); }

// a where the mask is set, b elsewhere.
inline Pair select (Pair m, Pair a, Pair b) { return _mm_or_pd (_mm_and_pd (m, a), _mm_andnot_pd (m, b)); }

// std::max (a, b) and std::min (a, b) lane by lane, NaN included: max is (a < b ? b : a), min (b < a ? b : a).
inline Pair maxOf (Pair a, Pair b) { return _mm_max_pd (b, a); }
inline Pair minOf (Pair a, Pair b) { return _mm_min_pd (b, a); }

// Masks of lanes: v >= x, v <= x, v < x (each false for NaN); either, both, a's lanes but not b's.
inline Pair atLeast (Pair v, double x) { return _mm_cmpge_pd (v, pairOf (x)); }
inline Pair atMost (Pair v, double x) { return _mm_cmple_pd (v, pairOf (x)); }
inline Pair below (Pair v, double x) { return _mm_cmplt_pd (v, pairOf (x)); }
inline Pair either (Pair a, Pair b) { return _mm_or_pd (a, b); }
inline Pair both (Pair a, Pair b) { return _mm_and_pd (a, b); }
inline Pair butNot (Pair a, Pair b) { return _mm_andnot_pd (b, a); }
inline bool allSet (Pair m) { return _mm_movemask_pd (m) == 3; }
#else
inline Pair pairAt (const float* p) { return Pair { p[0], p[1] }; }

inline void store (float* p, Pair v)
{
    p[0] = (float) v[0];
    p[1] = (float) v[1];
}

inline Pair select (Pair m, Pair a, Pair b) { return mask (((PairMask) a & (PairMask) m) | ((PairMask) b & ~(PairMask) m)); }
inline Pair maxOf (Pair a, Pair b) { return select (mask (a < b), b, a); }
inline Pair minOf (Pair a, Pair b) { return select (mask (b < a), b, a); }
inline Pair atLeast (Pair v, double x) { return mask (v >= pairOf (x)); }
inline Pair atMost (Pair v, double x) { return mask (v <= pairOf (x)); }
inline Pair below (Pair v, double x) { return mask (v < pairOf (x)); }
inline Pair either (Pair a, Pair b) { return mask ((PairMask) a | (PairMask) b); }
inline Pair both (Pair a, Pair b) { return mask ((PairMask) a & (PairMask) b); }
inline Pair butNot (Pair a, Pair b) { return mask ((PairMask) a & ~(PairMask) b); }
inline bool allSet (Pair m) { return ((PairMask) m)[0] != 0 && ((PairMask) m)[1] != 0; }
#endif

// The samples 0 to n - 1 two at a time, pair (i) for i and i + 1, and one (i) for an odd last one.
template <typename Two, typename One>
inline void inPairs (int n, Two&& pair, One&& one)
{
    int i = 0;
    for (; i + 2 <= n; i += 2)
        pair (i);
    if (i < n)
        one (i);
}

// Lane k of a and lane k of b, as a pair.
template <int k>
inline Pair lanes (Pair a, Pair b) { return Pair { a[k], b[k] }; }

// |v| lane by lane, as std::abs: the sign bit cleared (so -0 gives +0).
inline Pair magnitude (Pair v)
{
    constexpr long long allButSign = 0x7fffffffffffffffLL;
    return mask ((PairMask) v & PairMask { allButSign, allButSign });
}

} // namespace qz::fx::pairs
