// One angle's row of Hough votes, shared by both crop engines' side
// searches: counting one angle at a time keeps the row in the first-level
// cache, where a whole rho x angle accumulator sends every vote to memory.
#ifndef DRAVN_IMGFORGE_CROP_HOUGHROW_H
#define DRAVN_IMGFORGE_CROP_HOUGHROW_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Adds the votes of `count` points (xs, ys) at one angle (c, s) into `row`
// of 2n counters: rho = x c - y s, rounded half away from zero, moved up by
// n; counters saturate at 65535. Each counter that this call takes from 0
// to 1 is listed in `touched` (room for `count`): the caller reads only
// those and sets them back to 0, instead of scanning and clearing all 2n
// for every angle. Returns how many were listed.
inline size_t VoteHoughRow(const double* xs, const double* ys, size_t count, double c, double s, int n,
                           uint16_t* row, uint32_t* touched) {
  const uint32_t rows = 2 * static_cast<uint32_t>(n);
  size_t listed = 0;
  auto vote = [&](int32_t rho) {
    if (static_cast<uint32_t>(rho) >= rows) return;
    uint16_t& cell = row[rho];
    if (cell == 0) touched[listed++] = static_cast<uint32_t>(rho);
    if (cell != UINT16_MAX) ++cell;
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Two points at a time: the same products, difference and rounding as
  // below.
  const __m128d C = _mm_set1_pd(c), S = _mm_set1_pd(s), half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
  const __m128i N = _mm_set1_epi32(n);
  for (; i + 2 <= count; i += 2) {
    const __m128d v = _mm_sub_pd(_mm_mul_pd(_mm_loadu_pd(xs + i), C), _mm_mul_pd(_mm_loadu_pd(ys + i), S));
    const __m128d neg = _mm_cmplt_pd(v, zero);
    const __m128d r = _mm_or_pd(_mm_and_pd(neg, _mm_sub_pd(v, half)), _mm_andnot_pd(neg, _mm_add_pd(v, half)));
    const __m128i rho = _mm_add_epi32(_mm_cvttpd_epi32(r), N);
    vote(_mm_cvtsi128_si32(rho));
    vote(_mm_cvtsi128_si32(_mm_srli_si128(rho, 4)));
  }
#endif
  for (; i < count; ++i) {
    const double v = xs[i] * c - ys[i] * s;
    vote(static_cast<int32_t>(static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5) + n));
  }
  return listed;
}

#endif
