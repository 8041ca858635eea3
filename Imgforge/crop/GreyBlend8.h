// Bilinear blend of eight grey cells at once, shared by both crop engines'
// rotations: weights 255 - f and f, every product truncated as the 256 x 256
// product table does it.
#ifndef DRAVN_IMGFORGE_CROP_GREYBLEND8_H
#define DRAVN_IMGFORGE_CROP_GREYBLEND8_H

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

// g0 and g1: four bytes read at each cell's top-left pixel and at the pixel
// below it (the first two used); fx and fy: the cells' 8-bit fractions.
// Writes the eight results to out. Every product stays below 65536, so
// 16-bit lanes give the table's values exactly.
__attribute__((target("avx2"))) inline void GreyBlend8(__m256i g0, __m256i g1, __m256i fx, __m256i fy,
                                                       uint8_t* out) {
  const __m256i byte = _mm256_set1_epi32(0xFF), second = _mm256_set1_epi32(0xFF00);
  const __m256i f255 = _mm256_set1_epi32(255), ones = _mm256_set1_epi16(1);
  // Each lane: 255 - f in its low half, f in its high half.
  const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(f255, fx), _mm256_slli_epi32(fx, 16));
  const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(f255, fy), _mm256_slli_epi32(fy, 16));
  const __m256i a = _mm256_or_si256(_mm256_and_si256(g0, byte), _mm256_slli_epi32(_mm256_and_si256(g0, second), 8));
  const __m256i b = _mm256_or_si256(_mm256_and_si256(g1, byte), _mm256_slli_epi32(_mm256_and_si256(g1, second), 8));
  const __m256i top = _mm256_madd_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(a, wx), 8), ones);
  const __m256i bottom = _mm256_madd_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(b, wx), 8), ones);
  const __m256i tb = _mm256_or_si256(top, _mm256_slli_epi32(bottom, 16));
  const __m256i r = _mm256_madd_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(tb, wy), 8), ones);
  const __m256i w16 = _mm256_packus_epi32(r, r);
  const __m256i w8 = _mm256_packus_epi16(w16, w16);
  const uint32_t lo = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(w8)));
  const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(w8, 1)));
  std::memcpy(out, &lo, 4);
  std::memcpy(out + 4, &hi, 4);
}

// The eight cells whose top-left pixels lie at byte offsets `at` of `sp`,
// rows `bpl` apart: both pixels of each of their two rows read, blended
// into out. Plain two-byte loads: with the deskew engine's wider position
// arithmetic they measured faster than gathers; the main engine's
// rotation gathers.
__attribute__((target("avx2"))) inline void GreyCells8(const uint8_t* sp, __m256i at, size_t bpl, __m256i fx,
                                                       __m256i fy, uint8_t* out) {
  alignas(32) int32_t idx[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(idx), at);
  uint16_t t[8], b[8];
  for (int k = 0; k < 8; ++k) {
    const uint8_t* p = sp + idx[k];
    std::memcpy(&t[k], p, 2);
    std::memcpy(&b[k], p + bpl, 2);
  }
  const __m256i g0 = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
  const __m256i g1 = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  GreyBlend8(g0, g1, fx, fy, out);
}
#endif

#endif
