// Bilinear blend of sixteen cells at once, colour or grey, shared by both
// crop engines' rotations: weights 255 - f and f, every product truncated
// as the 256 x 256 product table does it.
//
// A turned grid walks its source almost along a row: sixteen neighbouring
// output pixels mostly read sixteen consecutive source pixels from at most
// two row pairs. Such a block is loaded as whole row spans (no gathers),
// split into one 16-bit plane per channel and neighbour, and blended a
// channel at a time; a block that steps otherwise is left to the caller.
#ifndef DRAVN_IMGFORGE_CROP_SPANBLEND16_H
#define DRAVN_IMGFORGE_CROP_SPANBLEND16_H

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace span_blend16 {

// Shuffle and index tables of one 8-pixel half (24 source bytes and the
// next pixel's 3), the same in both 128-bit lanes. A span's `lo` holds its
// bytes 0..15, `hi` its bytes 11..26.
struct Tables {
  alignas(32) int8_t planeLo[2][3][32], planeHi[2][3][32];  // [left/right neighbour][channel]
  alignas(32) int8_t pixelLo[2][32], pixelHi[2][32];        // pixel whose neighbour a byte is
  alignas(32) int8_t outLo01[32], outLo2[32], outHi01[32], outHi2[32];
  Tables() {
    for (int lane = 0; lane < 2; ++lane)
      for (int k = 0; k < 16; ++k) {
        const int at = 16 * lane + k;
        for (int n = 0; n < 2; ++n) {
          for (int c = 0; c < 3; ++c) {
            // Word i of a plane: byte 3 (i + n) + c, its high byte zero.
            const int b = 3 * (k / 2 + n) + c;
            planeLo[n][c][at] = static_cast<int8_t>(k % 2 == 0 && b < 16 ? b : -128);
            planeHi[n][c][at] = static_cast<int8_t>(k % 2 == 0 && b >= 16 ? b - 11 : -128);
          }
          pixelLo[n][at] = static_cast<int8_t>(k / 3 - n + 8 * lane);
          pixelHi[n][at] = static_cast<int8_t>((k + 11) / 3 - n + 8 * lane);
        }
        // Output byte o is channel o % 3 of pixel o / 3: channels 0 and 1
        // from the first packed pair (bytes 0..7 and 8..15), channel 2 from
        // the second.
        for (int base : {0, 16}) {
          const int o = base + k, pixel = o / 3, c = o % 3;
          const int8_t pair = static_cast<int8_t>(o < 24 && c < 2 ? 8 * c + pixel : -128);
          const int8_t single = static_cast<int8_t>(o < 24 && c == 2 ? pixel : -128);
          (base ? outHi01 : outLo01)[at] = pair;
          (base ? outHi2 : outLo2)[at] = single;
        }
      }
  }
};

inline const Tables& Table() {
  static const Tables t;
  return t;
}

__attribute__((target("avx2"))) inline __m256i Load(const int8_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen positions a + i d (i = 0..15) shifted down to the whole pixel
// (relative to a's, plus `bias`) and the 8-bit fraction, in 32-bit lanes,
// pixels 0..7 in `lo` and 8..15 in `hi`. steps: i d for i = 0..15, four a
// vector, in 64-bit lanes (positions need more than 32 bits).
__attribute__((target("avx2"))) inline void Positions(int64_t a, const __m256i* steps, int bits, int64_t bias,
                                                      __m256i* lo, __m256i* hi) {
  const __m128i shift = _mm_cvtsi32_si128(bits - 8);
  const __m256i base = _mm256_set1_epi64x((a & ((int64_t{1} << bits) - 1)) + (bias << bits));
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  __m256i q[4];
  for (int k = 0; k < 4; ++k)
    q[k] = _mm256_permutevar8x32_epi32(_mm256_srl_epi64(_mm256_add_epi64(base, steps[k]), shift), even);
  *lo = _mm256_permute2x128_si256(q[0], q[1], 0x20);
  *hi = _mm256_permute2x128_si256(q[2], q[3], 0x20);
}

// The low bytes of sixteen 32-bit lanes as 16-bit lanes in pixel order
// (pixels 0..7 in the lower 128 bits).
__attribute__((target("avx2"))) inline __m256i Words(__m256i lo, __m256i hi) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_and_si256(lo, byte), _mm256_and_si256(hi, byte)),
                                  0xD8);
}

// Bytes of a 16-pixel span from p: the two halves' bytes 0..15 (`lo`) and
// 11..26 (`hi`), one half a lane.
struct Span {
  __m256i lo, hi;
};
__attribute__((target("avx2"))) inline Span LoadSpan(const uint8_t* p) {
  return {_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24), reinterpret_cast<const __m128i*>(p)),
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 35), reinterpret_cast<const __m128i*>(p + 11))};
}

// The plane of neighbour n (0 left, 1 right), channel c, of a span.
__attribute__((target("avx2"))) inline __m256i Plane(const Tables& t, const Span& s, int n, int c) {
  return _mm256_or_si256(_mm256_shuffle_epi8(s.lo, Load(t.planeLo[n][c])),
                         _mm256_shuffle_epi8(s.hi, Load(t.planeHi[n][c])));
}

// Per byte, a's where its pixel (for neighbour n) is before `first`, b's
// from there on.
__attribute__((target("avx2"))) inline Span Pick(const Tables& t, const Span& a, const Span& b, int n, __m256i before) {
  return Span{_mm256_blendv_epi8(a.lo, b.lo, _mm256_cmpgt_epi8(Load(t.pixelLo[n]), before)),
              _mm256_blendv_epi8(a.hi, b.hi, _mm256_cmpgt_epi8(Load(t.pixelHi[n]), before))};
}

// (a w0 >> 8) + (b w1 >> 8) in 16-bit lanes: products stay below 65536.
__attribute__((target("avx2"))) inline __m256i Mix(__m256i a, __m256i w0, __m256i b, __m256i w1) {
  return _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(a, w0), 8),
                          _mm256_srli_epi16(_mm256_mullo_epi16(b, w1), 8));
}

// The grey spans of a block: the left neighbours (bytes 0..15) and the
// right ones (bytes 1..16) as 16-bit lanes.
struct GreySpan {
  __m256i a, b;
};
__attribute__((target("avx2"))) inline GreySpan LoadGrey(const uint8_t* p) {
  return {_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)))};
}

// The output row kAhead below reads near this block's cells again a little
// further along: a turned grid crosses too many source rows at once for the
// hardware to foresee them. A hint: never faults.
template <int CH>
__attribute__((target("avx2"))) inline void FetchAhead(const uint8_t* sp, size_t sbpl, int64_t u, int64_t v,
                                                      int64_t C, int64_t S, int bits) {
  constexpr int64_t kAhead = 3;
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(sp) + static_cast<uintptr_t>((v + kAhead * C) >> bits) * sbpl +
                          static_cast<uintptr_t>((u - kAhead * S) >> bits) * CH;
  _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(ahead + sbpl), _MM_HINT_T0);
  if (CH == 3) {
    _mm_prefetch(reinterpret_cast<const char*>(ahead + 48), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead + sbpl + 48), _MM_HINT_T0);
  }
}

}  // namespace span_blend16

// Pixels of CH channels (1 or 3) from position (u, v), steps (C, S) a
// pixel, `bits` fraction bits, sixteen at a time while a block reads
// consecutive source pixels from at most two row pairs; n pixels at most.
// Every cell of the n pixels must lie inside the source (top-left pixel
// below the last column and row): nothing past the right neighbour of a
// cell is read. Returns the count done (a multiple of 16); the caller goes
// on from there.
template <int CH>
__attribute__((target("avx2"))) inline int64_t SpanBlocks16(const uint8_t* sp, size_t sbpl, int64_t u, int64_t v,
                                                           int64_t C, int64_t S, int bits, int64_t n, uint8_t* out) {
  using namespace span_blend16;
  const Tables& t = Table();
  __m256i du[4], dv[4];
  for (int k = 0; k < 4; ++k) {
    du[k] = _mm256_setr_epi64x((4 * k) * C, (4 * k + 1) * C, (4 * k + 2) * C, (4 * k + 3) * C);
    dv[k] = _mm256_setr_epi64x((4 * k) * S, (4 * k + 1) * S, (4 * k + 2) * S, (4 * k + 3) * S);
  }
  const __m256i f255 = _mm256_set1_epi16(255), row16 = _mm256_set1_epi32(16);
  const __m256i pixel16 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int64_t done = 0;
  for (; done + 16 <= n; done += 16, u += 16 * C, v += 16 * S) {
    const int64_t x0 = u >> bits, y0 = v >> bits, yL = (v + 15 * S) >> bits;
    if (((u + 15 * C) >> bits) - x0 != 15 || yL - y0 > 1 || y0 - yL > 1) break;
    __m256i ulo, uhi, vlo, vhi;
    Positions(u, du, bits, 0, &ulo, &uhi);
    Positions(v, dv, bits, 16, &vlo, &vhi);  // rows biased by 16: never negative
    const __m256i fx = Words(ulo, uhi), fy = Words(vlo, vhi);
    const __m256i wx0 = _mm256_sub_epi16(f255, fx), wy0 = _mm256_sub_epi16(f255, fy);
    const uint8_t* p0 = sp + static_cast<size_t>(y0) * sbpl + static_cast<size_t>(x0) * CH;
    FetchAhead<CH>(sp, sbpl, u, v, C, S, bits);
    // Pixels from `first` on take the other row pair.
    int first = 16;
    const uint8_t* q0 = p0;
    if (yL != y0) {
      first = __builtin_popcount(static_cast<unsigned>(
                  _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_srli_epi32(vlo, 8), row16))))) +
              __builtin_popcount(static_cast<unsigned>(
                  _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_srli_epi32(vhi, 8), row16)))));
      q0 = sp + static_cast<size_t>(yL) * sbpl + static_cast<size_t>(x0) * CH;
    }
    if (CH == 1) {
      GreySpan top = LoadGrey(p0), bottom = LoadGrey(p0 + sbpl);
      if (yL != y0) {
        const GreySpan otherTop = LoadGrey(q0), otherBottom = LoadGrey(q0 + sbpl);
        const __m256i later = _mm256_cmpgt_epi16(pixel16, _mm256_set1_epi16(static_cast<short>(first - 1)));
        top = {_mm256_blendv_epi8(top.a, otherTop.a, later), _mm256_blendv_epi8(top.b, otherTop.b, later)};
        bottom = {_mm256_blendv_epi8(bottom.a, otherBottom.a, later),
                  _mm256_blendv_epi8(bottom.b, otherBottom.b, later)};
      }
      const __m256i r = Mix(Mix(top.a, wx0, top.b, fx), wy0, Mix(bottom.a, wx0, bottom.b, fx), fy);
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), _mm256_castsi256_si128(bytes));
      continue;
    }
    Span top = LoadSpan(p0), bottom = LoadSpan(p0 + sbpl);
    Span topB = top, bottomB = bottom;  // the spans of the right neighbours
    if (yL != y0) {
      const Span otherTop = LoadSpan(q0), otherBottom = LoadSpan(q0 + sbpl);
      const __m256i before = _mm256_set1_epi8(static_cast<char>(first - 1));
      topB = Pick(t, top, otherTop, 1, before);
      bottomB = Pick(t, bottom, otherBottom, 1, before);
      top = Pick(t, top, otherTop, 0, before);
      bottom = Pick(t, bottom, otherBottom, 0, before);
    }
    __m256i r[3];
    for (int c = 0; c < 3; ++c) {
      const __m256i upper = Mix(Plane(t, top, 0, c), wx0, Plane(t, topB, 1, c), fx);
      const __m256i lower = Mix(Plane(t, bottom, 0, c), wx0, Plane(t, bottomB, 1, c), fx);
      r[c] = Mix(upper, wy0, lower, fy);
    }
    const __m256i p01 = _mm256_packus_epi16(r[0], r[1]), p2 = _mm256_packus_epi16(r[2], r[2]);
    const __m256i first16 =
        _mm256_or_si256(_mm256_shuffle_epi8(p01, Load(t.outLo01)), _mm256_shuffle_epi8(p2, Load(t.outLo2)));
    const __m256i last8 =
        _mm256_or_si256(_mm256_shuffle_epi8(p01, Load(t.outHi01)), _mm256_shuffle_epi8(p2, Load(t.outHi2)));
    uint8_t* o = out + done * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(first16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_castsi256_si128(last8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_extracti128_si256(first16, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 40), _mm256_extracti128_si256(last8, 1));
  }
  return done;
}
#endif

#endif
