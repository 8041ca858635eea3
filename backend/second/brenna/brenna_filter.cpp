// The Brenna colour-fringe filter: RGB to YUV, a 5 x 5 smoothing of the two
// chroma planes, and back. Every value is taken in integer arithmetic; only
// guesses, which the integer test then settles, are single precision.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "brenna_scan_func.h"
#include "byte_table.h"
#include "log.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// clang does not clone for several targets what the fuzz build compiles.
#if defined(__clang__)
#define FILTER_CLONES
#else
#define FILTER_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

namespace {

inline unsigned char Clamp(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

// U and V are kept as their low 8 bits: 128 + floor(chroma / 256).
inline void PixelToYUV(const unsigned char* s, unsigned char* y, unsigned char* u, unsigned char* v) {
  const int r = s[0], g = s[1], b = s[2];
  *y = static_cast<unsigned char>((77 * r + 150 * g + 29 * b) >> 8);
  *u = static_cast<unsigned char>(((128 * b - 43 * r - 85 * g - 32768) >> 8));
  *v = static_cast<unsigned char>(((128 * r - 107 * g - 21 * b - 32768) >> 8));
}

inline void PixelToRGB(int Y, int U, int V, unsigned char* d) {
  const int y = 256 * Y, u = U - 128, v = V - 128;
  d[0] = Clamp((y + 360 * v) >> 8);
  d[1] = Clamp((y - 88 * u - 184 * v) >> 8);
  d[2] = Clamp((y + 455 * u) >> 8);
}

// A row into planes, and planes into a row.
void SplitRowPlain(const unsigned char* rgb, unsigned char* Y, unsigned char* U, unsigned char* V, int from,
                   int width) {
  for (int x = from; x < width; ++x) PixelToYUV(rgb + 3 * x, Y + x, U + x, V + x);
}

void JoinRowPlain(const unsigned char* Y, const unsigned char* U, const unsigned char* V, unsigned char* rgb,
                  int from, int width) {
  for (int x = from; x < width; ++x) PixelToRGB(Y[x], U[x], V[x], rgb + 3 * x);
}

#if defined(__SSE2__)
// Byte shuffles between 16 pixels' three channels and their 48 interleaved
// bytes, as three blocks of 16.
struct Shuffles {
  alignas(16) signed char split[3][3][16];  // channel, block: the block's bytes of the channel
  alignas(16) signed char join[3][3][16];   // channel, block: the channel's bytes of the block
};

constexpr Shuffles MakeShuffles() {
  Shuffles s{};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 16; ++i) {
        const int from = 3 * i + c - 16 * k, at = 16 * k + i;
        s.split[c][k][i] = static_cast<signed char>(from >= 0 && from < 16 ? from : -128);
        s.join[c][k][i] = static_cast<signed char>(at % 3 == c ? at / 3 : -128);
      }
  return s;
}

constexpr Shuffles kShuffles = MakeShuffles();

#define FILTER_AVX2 __attribute__((target("avx2")))

FILTER_AVX2 inline __m256i BothLanes(const signed char* m) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

// 16 pixels' bytes a lane: lane 0 from p, lane 1 from p + 48.
FILTER_AVX2 inline __m256i Lanes(const unsigned char* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}

FILTER_AVX2 inline __m256i Pick(__m256i a, __m256i b, __m256i c, const __m256i m[3]) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, m[0]), _mm256_shuffle_epi8(b, m[1])),
                         _mm256_shuffle_epi8(c, m[2]));
}

// Word lanes hold every step exactly: the luminance's products sum to at
// most 65280 (a logical shift), each chroma's to within +-32640 (an
// arithmetic one, then 128 added as the sign bit of a byte).
FILTER_AVX2 inline void ToYUVWords(__m256i r, __m256i g, __m256i b, __m256i* y, __m256i* u, __m256i* v) {
  *y = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(77)),
                                                           _mm256_mullo_epi16(g, _mm256_set1_epi16(150))),
                                          _mm256_mullo_epi16(b, _mm256_set1_epi16(29))),
                         8);
  *u = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(_mm256_slli_epi16(b, 7),
                                                           _mm256_mullo_epi16(r, _mm256_set1_epi16(43))),
                                          _mm256_mullo_epi16(g, _mm256_set1_epi16(85))),
                         8);
  *v = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(_mm256_slli_epi16(r, 7),
                                                           _mm256_mullo_epi16(g, _mm256_set1_epi16(107))),
                                          _mm256_mullo_epi16(b, _mm256_set1_epi16(21))),
                         8);
}

// 32 pixels a step; returns the pixels done.
FILTER_AVX2 int SplitRowAvx2(const unsigned char* rgb, unsigned char* Y, unsigned char* U, unsigned char* V,
                             int width) {
  __m256i m[3][3];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) m[c][k] = BothLanes(kShuffles.split[c][k]);
  const __m256i zero = _mm256_setzero_si256(), sign = _mm256_set1_epi8(-128);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const unsigned char* p = rgb + 3 * x;
    const __m256i a = Lanes(p), b = Lanes(p + 16), c = Lanes(p + 32);
    const __m256i r = Pick(a, b, c, m[0]), g = Pick(a, b, c, m[1]), bl = Pick(a, b, c, m[2]);
    __m256i y0, u0, v0, y1, u1, v1;
    ToYUVWords(_mm256_unpacklo_epi8(r, zero), _mm256_unpacklo_epi8(g, zero), _mm256_unpacklo_epi8(bl, zero), &y0,
               &u0, &v0);
    ToYUVWords(_mm256_unpackhi_epi8(r, zero), _mm256_unpackhi_epi8(g, zero), _mm256_unpackhi_epi8(bl, zero), &y1,
               &u1, &v1);
    // Lane-wise packing puts each lane's 16 pixels back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Y + x), _mm256_packus_epi16(y0, y1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(U + x), _mm256_xor_si256(_mm256_packs_epi16(u0, u1), sign));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(V + x), _mm256_xor_si256(_mm256_packs_epi16(v0, v1), sign));
  }
  return x;
}

// The products with 360 and 455 overflow a word: they are taken as the high
// half of (chroma << 8) times the weight, which is the same floor.
FILTER_AVX2 inline void ToRGBWords(__m256i y, __m256i u, __m256i v, __m256i* r, __m256i* g, __m256i* b) {
  *r = _mm256_add_epi16(y, _mm256_mulhi_epi16(_mm256_slli_epi16(v, 8), _mm256_set1_epi16(360)));
  // (-88u - 184v) >> 8 is (-(11u + 23v)) >> 5.
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(11)),
                                     _mm256_mullo_epi16(v, _mm256_set1_epi16(23)));
  *g = _mm256_add_epi16(y, _mm256_srai_epi16(_mm256_sub_epi16(_mm256_setzero_si256(), t), 5));
  *b = _mm256_add_epi16(y, _mm256_mulhi_epi16(_mm256_slli_epi16(u, 8), _mm256_set1_epi16(455)));
}

FILTER_AVX2 int JoinRowAvx2(const unsigned char* Y, const unsigned char* U, const unsigned char* V,
                            unsigned char* rgb, int width) {
  __m256i m[3][3];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) m[k][c] = BothLanes(kShuffles.join[c][k]);
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Y + x));
    const __m256i uv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(U + x));
    const __m256i vv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(V + x));
    __m256i r0, g0, b0, r1, g1, b1;
    ToRGBWords(_mm256_unpacklo_epi8(yv, zero), _mm256_sub_epi16(_mm256_unpacklo_epi8(uv, zero), half),
               _mm256_sub_epi16(_mm256_unpacklo_epi8(vv, zero), half), &r0, &g0, &b0);
    ToRGBWords(_mm256_unpackhi_epi8(yv, zero), _mm256_sub_epi16(_mm256_unpackhi_epi8(uv, zero), half),
               _mm256_sub_epi16(_mm256_unpackhi_epi8(vv, zero), half), &r1, &g1, &b1);
    // Packing with unsigned saturation is the clamp to 0..255.
    const __m256i r = _mm256_packus_epi16(r0, r1), g = _mm256_packus_epi16(g0, g1), b = _mm256_packus_epi16(b0, b1);
    // Block k of each lane: bytes 16k .. 16k + 15 of the lane's 16 pixels.
    const __m256i o0 = Pick(r, g, b, m[0]), o1 = Pick(r, g, b, m[1]), o2 = Pick(r, g, b, m[2]);
    unsigned char* d = rgb + 3 * x;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(o0, o1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(o2, o0, 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), _mm256_permute2x128_si256(o1, o2, 0x31));
  }
  return x;
}
#undef FILTER_AVX2
#endif

// The vector units the row loops may use: 0 none, 1 AVX2, 2 AVX-512 too;
// as far as the processor has them and tests allow. Asked at the first
// call, after the library's constructors have run.
std::atomic<int> g_vectorLimit{2};

int VectorLevel() {
#if defined(__SSE2__)
  static const int level = !__builtin_cpu_supports("avx2")                                              ? 0
                           : __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? 2
                                                                                                     : 1;
  return std::min(level, g_vectorLimit.load(std::memory_order_relaxed));
#else
  return 0;
#endif
}

bool HasAvx2() { return VectorLevel() >= 1; }

void SplitRow(const unsigned char* rgb, unsigned char* Y, unsigned char* U, unsigned char* V, int width) {
  int done = 0;
#if defined(__SSE2__)
  if (HasAvx2()) done = SplitRowAvx2(rgb, Y, U, V, width);
#endif
  SplitRowPlain(rgb, Y, U, V, done, width);
}

void JoinRow(const unsigned char* Y, const unsigned char* U, const unsigned char* V, unsigned char* rgb, int width) {
  int done = 0;
#if defined(__SSE2__)
  if (HasAvx2()) done = JoinRowAvx2(Y, U, V, rgb, width);
#endif
  JoinRowPlain(Y, U, V, rgb, done, width);
}

// The window's weights (127 inside, 22 at the four corners) are normalised
// by their sum, so that a flat chroma stays as it is: grey and white pages
// keep their colour. A window's key is its weighted sum with half the
// weight sum added, so that the pixel is the key over the weight sum.
constexpr int kWeightSum = 21 * 127 + 4 * 22;  // 2755

// Dividing by the weight sum: (n * kDivide) >> 32 is n / 2755 for every n
// below 2^20, and a window's key stays below 127 x 25 x 255 + 1377.
constexpr uint64_t kDivide = 1558972;

inline int32_t Divided(int32_t key) { return static_cast<int32_t>((uint64_t(uint32_t(key)) * kDivide) >> 32); }

// One chroma value of one pixel, from scratch: every window position read
// through clamped columns from the five rows given.
inline unsigned char WindowAt(const unsigned char* const rows[5], int x, int w) {
  const int l2 = std::max(x - 2, 0), l1 = std::max(x - 1, 0), r1 = std::min(x + 1, w - 1), r2 = std::min(x + 2, w - 1);
  int all = 0;
  for (int k = 0; k < 5; ++k) {
    const unsigned char* r = rows[k];
    all += r[l2] + r[l1] + r[x] + r[r1] + r[r2];
  }
  const int corners = rows[0][l2] + rows[0][r2] + rows[4][l2] + rows[4][r2];
  return static_cast<unsigned char>(Divided(127 * all - 105 * corners + kWeightSum / 2));
}

// A guess at a window's value from its key and the sum of the two pixels
// to its left: in single precision, (s + 0.5) / 2755 never rounds across a
// whole number for s below 2^20, so the guess is exact for the neighbours
// it is given; the pixels are still settled by the integer test.
inline int32_t Guess(int32_t key, int32_t carried) {
  return static_cast<int32_t>((static_cast<float>(key + 127 * carried) + 0.5f) * (1.0f / kWeightSum));
}

// The interior of a row, x = 2 .. w - 3, goes in strips of kStrip columns,
// so that what the steps below hand each other stays in the first-level
// cache. Within a strip columns count from its first; the pointers to its
// rows and sums reach two columns further either side.
constexpr int kStrip = 512;

// The four other rows' sums per column (`col`) and the outer two's
// (`outer`), columns from .. to - 1.
FILTER_CLONES void ColumnSums(const unsigned char* __restrict a, const unsigned char* __restrict b,
                              const unsigned char* __restrict d, const unsigned char* __restrict e,
                              uint16_t* __restrict col, uint16_t* __restrict outer, int from, int to) {
  for (int i = from; i < to; ++i) {
    outer[i] = static_cast<uint16_t>(a[i] + e[i]);
    col[i] = static_cast<uint16_t>(outer[i] + b[i] + d[i]);
  }
}

// Each window's key but the pixels it shares with the windows before it
// (the current row's two to its left, unless `before` counts them, as when
// every window reads the page as it came). With those left out, a first
// guess from the two as they came. Columns from .. n - 1.
FILTER_CLONES void Keys(const unsigned char* c, const uint16_t* __restrict col, const uint16_t* __restrict outer,
                        int32_t* __restrict key, int32_t* __restrict guess, int from, int n, int before) {
  // The sums fit a word (at most 25 x 255): said so, they are taken in
  // word lanes, twice as many a step.
  for (int x = from; x < n; ++x) {
    const uint16_t left = static_cast<uint16_t>(c[x - 1] + c[x - 2]);
    const uint16_t all = static_cast<uint16_t>(col[x - 2] + col[x - 1] + col[x] + col[x + 1] + col[x + 2] + c[x] +
                                               c[x + 1] + c[x + 2] + before * left);
    const uint16_t corners = static_cast<uint16_t>(outer[x - 2] + outer[x + 2]);
    const int32_t k = 127 * all - 105 * corners + kWeightSum / 2;
    key[x] = k;
    guess[x] = Guess(k, left);
  }
}

#if defined(__SSE2__)
#define FILTER_AVX2 __attribute__((target("avx2")))

FILTER_AVX2 inline __m256i Words(const unsigned char* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

FILTER_AVX2 inline __m256i LoadWords(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// 127 x the window's sum - 105 x its corners + half the weight sum, in
// double-word lanes of the words' order.
FILTER_AVX2 inline void Weighted(__m256i all, __m256i corners, __m256i* lo, __m256i* hi) {
  const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>((uint32_t{0x10000u - 105} << 16) | 127u));
  const __m256i half = _mm256_set1_epi32(kWeightSum / 2);
  // Unpacking pairs each sum with its corners within 128-bit lanes: the
  // halves are put back in order after the multiplies.
  const __m256i l = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(all, corners), weights), half);
  const __m256i h = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(all, corners), weights), half);
  *lo = _mm256_permute2x128_si256(l, h, 0x20);
  *hi = _mm256_permute2x128_si256(l, h, 0x31);
}

FILTER_AVX2 inline __m256i GuessLanes(__m256i sum) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(0.5f)),
                                           _mm256_set1_ps(1.0f / kWeightSum)));
}

// The column sums of the strip's columns -2 .. n + 1 and its keys, 16
// columns a step, the same values as the plain loops; returns the column
// the plain loop goes on from.
FILTER_AVX2 int KeysAvx2(const unsigned char* a, const unsigned char* b, const unsigned char* c, const unsigned char* d,
                         const unsigned char* e, uint16_t* col, uint16_t* outer, int32_t* key, int32_t* guess, int n,
                         int before) {
  int i = -2;
  for (; i + 16 <= n + 2; i += 16) {
    const __m256i ae = _mm256_add_epi16(Words(a + i), Words(e + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outer + i), ae);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(col + i),
                        _mm256_add_epi16(ae, _mm256_add_epi16(Words(b + i), Words(d + i))));
  }
  ColumnSums(a, b, d, e, col, outer, i, n + 2);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i left = _mm256_add_epi16(Words(c + x - 1), Words(c + x - 2));
    __m256i all = _mm256_add_epi16(_mm256_add_epi16(LoadWords(col + x - 2), LoadWords(col + x - 1)),
                                   _mm256_add_epi16(LoadWords(col + x + 1), LoadWords(col + x + 2)));
    all = _mm256_add_epi16(all, _mm256_add_epi16(LoadWords(col + x), Words(c + x)));
    all = _mm256_add_epi16(all, _mm256_add_epi16(Words(c + x + 1), Words(c + x + 2)));
    if (before) all = _mm256_add_epi16(all, left);
    const __m256i corners = _mm256_add_epi16(LoadWords(outer + x - 2), LoadWords(outer + x + 2));
    __m256i k0, k1, g0, g1;
    Weighted(all, corners, &k0, &k1);
    // The first guess: the key with the two pixels to the left as they came.
    Weighted(_mm256_add_epi16(all, left), corners, &g0, &g1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(key + x), k0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(key + x + 8), k1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(guess + x), GuessLanes(g0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(guess + x + 8), GuessLanes(g1));
  }
  return x;
}
#undef FILTER_AVX2

#define FILTER_AVX512 __attribute__((target("avx512f,avx512bw")))
// GCC 12's headers leave the pass-through operand of some unmasked AVX-512
// conversions undefined on purpose, and then warn about it.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

FILTER_AVX512 inline __m512i Words512(const unsigned char* p) {
  return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

FILTER_AVX512 inline void Weighted512(__m512i all, __m512i corners, __m512i* lo, __m512i* hi) {
  const __m512i weights = _mm512_set1_epi32(static_cast<int32_t>((uint32_t{0x10000u - 105} << 16) | 127u));
  const __m512i half = _mm512_set1_epi32(kWeightSum / 2);
  const __m512i l = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(all, corners), weights), half);
  const __m512i h = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(all, corners), weights), half);
  // Each 128-bit lane of l holds four sums and the same lane of h the next
  // four: quad words 0 1 of l, 0 1 of h, 2 3 of l, ... are the first 16.
  *lo = _mm512_permutex2var_epi64(l, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), h);
  *hi = _mm512_permutex2var_epi64(l, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), h);
}

FILTER_AVX512 inline __m512i GuessLanes512(__m512i sum) {
  return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(sum), _mm512_set1_ps(0.5f)),
                                           _mm512_set1_ps(1.0f / kWeightSum)));
}

// KeysAvx2 32 columns a step.
FILTER_AVX512 int KeysAvx512(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                             const unsigned char* d, const unsigned char* e, uint16_t* col, uint16_t* outer,
                             int32_t* key, int32_t* guess, int n, int before) {
  int i = -2;
  for (; i + 32 <= n + 2; i += 32) {
    const __m512i ae = _mm512_add_epi16(Words512(a + i), Words512(e + i));
    _mm512_storeu_si512(outer + i, ae);
    _mm512_storeu_si512(col + i, _mm512_add_epi16(ae, _mm512_add_epi16(Words512(b + i), Words512(d + i))));
  }
  ColumnSums(a, b, d, e, col, outer, i, n + 2);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m512i left = _mm512_add_epi16(Words512(c + x - 1), Words512(c + x - 2));
    __m512i all = _mm512_add_epi16(_mm512_add_epi16(_mm512_loadu_si512(col + x - 2), _mm512_loadu_si512(col + x - 1)),
                                   _mm512_add_epi16(_mm512_loadu_si512(col + x + 1), _mm512_loadu_si512(col + x + 2)));
    all = _mm512_add_epi16(all, _mm512_add_epi16(_mm512_loadu_si512(col + x), Words512(c + x)));
    all = _mm512_add_epi16(all, _mm512_add_epi16(Words512(c + x + 1), Words512(c + x + 2)));
    if (before) all = _mm512_add_epi16(all, left);
    const __m512i corners = _mm512_add_epi16(_mm512_loadu_si512(outer + x - 2), _mm512_loadu_si512(outer + x + 2));
    __m512i k0, k1, g0, g1;
    Weighted512(all, corners, &k0, &k1);
    Weighted512(_mm512_add_epi16(all, left), corners, &g0, &g1);
    _mm512_storeu_si512(key + x, k0);
    _mm512_storeu_si512(key + x + 16, k1);
    _mm512_storeu_si512(guess + x, GuessLanes512(g0));
    _mm512_storeu_si512(guess + x + 16, GuessLanes512(g1));
  }
  return x;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef FILTER_AVX512
#endif

// A strip's column sums, then its keys and first guesses.
void StripKeys(const unsigned char* a, const unsigned char* b, const unsigned char* c, const unsigned char* d,
               const unsigned char* e, uint16_t* col, uint16_t* outer, int32_t* key, int32_t* guess, int n,
               int before) {
  int from = 0;
#if defined(__SSE2__)
  const int level = VectorLevel();
  if (level == 2)
    from = KeysAvx512(a, b, c, d, e, col, outer, key, guess, n, before);
  else if (level == 1)
    from = KeysAvx2(a, b, c, d, e, col, outer, key, guess, n, before);
  else
#endif
    ColumnSums(a, b, d, e, col, outer, -2, n + 2);
  Keys(c, col, outer, key, guess, from, n, before);
}

FILTER_CLONES void DivideKeys(const int32_t* __restrict key, unsigned char* __restrict out, int n) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<unsigned char>(Divided(key[x]));
}

// Working in place, each pixel smoothed is read by the next two windows:
// taken one after the other that is a chain of a multiply per pixel. A
// carried pixel weighs 127 of 2755, so a second round of guesses, made
// from the first for the whole strip at once, is nearly always right. A
// guess that follows exactly from the two guesses before it is settled
// (`ok`); the strip takes the guesses, and the caller works out the rest.
// first[-2 .. -1] and second[-2 .. -1] hold the two pixels before the strip.
FILTER_CLONES void Settle(const int32_t* __restrict key, const int32_t* __restrict first, int32_t* __restrict second,
                          unsigned char* __restrict ok, unsigned char* __restrict out, int n) {
  for (int x = 0; x < n; ++x) second[x] = Guess(key[x], first[x - 1] + first[x - 2]);
  for (int x = 0; x < n; ++x) {
    const uint32_t s = static_cast<uint32_t>(key[x] + 127 * (second[x - 1] + second[x - 2]));
    // 2755 g <= s < 2755 (g + 1), one unsigned comparison.
    ok[x] = static_cast<unsigned char>(s - static_cast<uint32_t>(kWeightSum * second[x]) < kWeightSum);
    out[x] = static_cast<unsigned char>(second[x]);
  }
}

// The chroma planes of the rows a window reaches, in a ring: each row's Y,
// U and V as they came, and, when the filter writes into a buffer of its
// own, its smoothed U and V apart. Working in place the smoothed values
// take the place of the ones that came, so each window reads the rows above
// and the pixels to its left as they were just smoothed.
class ChromaRing {
 public:
  ChromaRing(int w, int h, bool inPlace)
      : w_(w),
        h_(h),
        inPlace_(inPlace),
        planes_(inPlace ? 3 : 5),
        rows_(static_cast<size_t>(kSlots) * planes_ * w),
        col_(kStrip + 4),
        outer_(kStrip + 4),
        key_(kStrip),
        first_(kStrip + 2),
        second_(kStrip + 2),
        ok_(kStrip + 1) {}

  unsigned char* Plane(int y, int p) {
    return rows_.data() + (static_cast<size_t>(y % kSlots) * planes_ + p) * static_cast<size_t>(w_);
  }
  unsigned char* Y(int y) { return Plane(y, 0); }
  unsigned char* U(int y) { return Plane(y, 1); }
  unsigned char* V(int y) { return Plane(y, 2); }
  unsigned char* SmoothU(int y) { return Plane(y, inPlace_ ? 1 : 3); }
  unsigned char* SmoothV(int y) { return Plane(y, inPlace_ ? 2 : 4); }

  // Rows y - 2 .. y + 2 (clamped) must be in the ring.
  void Smooth(int y) {
    SmoothPlane(y, 1, SmoothU(y));
    SmoothPlane(y, 2, SmoothV(y));
  }

  // Feeds the rows to the ring and takes them back, the ring two rows
  // ahead of the filter and the output two rows behind it: a row's slot is
  // taken again once the row has been given back.
  template <class Take, class Give>
  void Run(Take take, Give give) {
    for (int y = 0; y < std::min(2, h_); ++y) take(y);
    for (int y = 0; y < h_; ++y) {
      if (y + 2 < h_) take(y + 2);
      Smooth(y);
      if (y >= 2) give(y - 2);
    }
    for (int y = std::max(0, h_ - 2); y < h_; ++y) give(y);
  }

 private:
  static constexpr int kSlots = 5;

  void SmoothPlane(int y, int p, unsigned char* out) {
    const unsigned char* rows[5];
    for (int k = 0; k < 5; ++k) rows[k] = Plane(std::clamp(y + k - 2, 0, h_ - 1), p);
    // Near the top and bottom the clamped rows are the current row too, and
    // near the sides the clamped columns: those pixels take the plain path.
    if (y < 2 || y + 2 >= h_ || w_ < 5) {
      for (int x = 0; x < w_; ++x) out[x] = WindowAt(rows, x, w_);
      return;
    }
    for (int x = 0; x < 2; ++x) out[x] = WindowAt(rows, x, w_);
    for (int x = 2; x < w_ - 2; x += kStrip) {
      const int n = std::min(kStrip, w_ - 2 - x);
      StripKeys(rows[0] + x, rows[1] + x, rows[2] + x, rows[3] + x, rows[4] + x, col_.data() + 2, outer_.data() + 2,
                key_.data(), first_.data() + 2, n, inPlace_ ? 0 : 1);
      if (inPlace_)
        Carry(out + x, n);
      else
        DivideKeys(key_.data(), out + x, n);
    }
    for (int x = w_ - 2; x < w_; ++x) out[x] = WindowAt(rows, x, w_);
  }

  // A strip in place. From the first guess that does not settle, the
  // pixels are worked out one by one, until two in a row are their guesses
  // again: the guesses after them stand on pixels that are right.
  void Carry(unsigned char* out, int n) {
    int32_t* first = first_.data() + 2;
    int32_t* second = second_.data() + 2;
    const int32_t* key = key_.data();
    first[-2] = second[-2] = out[-2];
    first[-1] = second[-1] = out[-1];
    unsigned char* ok = ok_.data();
    Settle(key, first, second, ok, out, n);
    ok[n] = 0;
    int x = 0;
    for (;;) {
      x = static_cast<int>(static_cast<const unsigned char*>(memchr(ok + x, 0, static_cast<size_t>(n + 1 - x))) - ok);
      if (x >= n) break;
      int32_t g2 = second[x - 2], g1 = second[x - 1];
      bool met = false;
      for (; x < n; ++x) {
        const int32_t g = Divided(key[x] + 127 * (g1 + g2));
        met = g == second[x] && g1 == second[x - 1];
        out[x] = static_cast<unsigned char>(g);
        g2 = g1, g1 = g;
        if (met) break;
      }
      if (!met) break;
      ++x;
    }
  }

  const int w_, h_;
  const bool inPlace_;
  const int planes_;
  std::vector<unsigned char> rows_;
  // A strip's work: the column sums (two columns either side), the keys
  // without the carried pixels, two rounds of guesses (two before the
  // strip) and whether each second guess settles.
  std::vector<uint16_t> col_, outer_;
  std::vector<int32_t> key_, first_, second_;
  std::vector<unsigned char> ok_;
};

unsigned char* Row(const _P2IIMG* p, int y) { return p->pImageData + static_cast<size_t>(y) * p->nBytesPerLine; }

// Whether the filter writes into the buffer it reads.
bool SameRows(const _P2IIMG* in, const _P2IIMG* out) {
  return in->pImageData == out->pImageData && in->nBytesPerLine == out->nBytesPerLine;
}

// A YUV row's bytes into planes, and planes into a YUV row.
void SplitYUVRow(const unsigned char* yuv, unsigned char* Y, unsigned char* U, unsigned char* V, int w) {
  for (int x = 0; x < w; ++x) Y[x] = yuv[3 * x], U[x] = yuv[3 * x + 1], V[x] = yuv[3 * x + 2];
}

void JoinYUVRow(const unsigned char* Y, const unsigned char* U, const unsigned char* V, unsigned char* yuv, int w) {
  for (int x = 0; x < w; ++x) yuv[3 * x] = Y[x], yuv[3 * x + 1] = U[x], yuv[3 * x + 2] = V[x];
}

// _P2iEraseClrBdr with each row of the result through `table` (none:
// null) while it is at hand.
int EraseRows(_P2IIMG* in, _P2IIMG* out, const unsigned char* table) {
  if (!in || !out || in->nBitsPerPixel != 24 || in->nHeight <= 4 || in->nWidth <= 4) return -1;
  out->nBitsPerPixel = 24;
  out->nHeight = in->nHeight;
  out->nWidth = in->nWidth;
  out->nBytesPerLine = in->nBytesPerLine;
  out->nColorOrder = in->nColorOrder;
  out->nImageSize = in->nImageSize;
  out->nXResolution = in->nXResolution;
  out->nYResolution = in->nYResolution;
  out->nLeft = in->nLeft, out->nTop = in->nTop, out->nRight = in->nRight, out->nBottom = in->nBottom;
  // The three whole-page passes (RGB to YUV into out, the filter from out
  // into in, YUV to RGB from in into out) run row by row through the
  // filter's ring: a row is turned into YUV before the first window reads
  // it, and back once the last window that reads it (two rows below) is
  // done. Over two buffers in ends up holding the filtered YUV page.
  const int w = in->nWidth;
  const bool inPlace = SameRows(in, out);
  std::unique_ptr<CBytePairTable> map;
  if (table && TableChangesBytes(table)) map = std::make_unique<CBytePairTable>(table);
  ChromaRing ring(w, in->nHeight, inPlace);
  ring.Run([&](int y) { SplitRow(Row(in, y), ring.Y(y), ring.U(y), ring.V(y), w); },
           [&](int y) {
             const unsigned char *Y = ring.Y(y), *U = ring.SmoothU(y), *V = ring.SmoothV(y);
             if (!inPlace) JoinYUVRow(Y, U, V, Row(in, y), w);
             JoinRow(Y, U, V, Row(out, y), w);
             if (map) map->Map(Row(out, y), 3 * static_cast<size_t>(w));
           });
  return 0;
}

}  // namespace

void CBrennaScanFunc::LimitFilterVectors(int level) { g_vectorLimit.store(level, std::memory_order_relaxed); }

void CBrennaScanFunc::ConvRGB2YUV(const _P2IIMG* in, _P2IIMG* out) {
  for (int y = 0; y < in->nHeight; ++y) {
    const unsigned char* s = Row(in, y);
    unsigned char* d = Row(out, y);
    for (int x = 0; x < in->nWidth; ++x) PixelToYUV(s + 3 * x, d + 3 * x, d + 3 * x + 1, d + 3 * x + 2);
  }
}

void CBrennaScanFunc::ConvYUV2RGB(const _P2IIMG* in, _P2IIMG* out) {
  for (int y = 0; y < in->nHeight; ++y) {
    const unsigned char* s = Row(in, y);
    unsigned char* d = Row(out, y);
    for (int x = 0; x < in->nWidth; ++x) PixelToRGB(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + 3 * x);
  }
}

void CBrennaScanFunc::YUVFilter(const _P2IIMG* in, _P2IIMG* out) {
  const int w = in->nWidth, h = in->nHeight;
  if (w <= 0 || h <= 0) return;
  ChromaRing ring(w, h, SameRows(in, out));
  ring.Run([&](int y) { SplitYUVRow(Row(in, y), ring.Y(y), ring.U(y), ring.V(y), w); },
           [&](int y) { JoinYUVRow(ring.Y(y), ring.SmoothU(y), ring.SmoothV(y), Row(out, y), w); });
}

int CBrennaScanFunc::_P2iEraseClrBdr(_P2IIMG* in, _P2IIMG* out, int) { return EraseRows(in, out, nullptr); }

int CBrennaScanFunc::Tavrin_EraseClrBdr(_P2IIMG* page, _P2IIMG* out) { return EraseClrBdrThenMap(page, out, nullptr); }

int CBrennaScanFunc::EraseClrBdrThenMap(_P2IIMG* page, _P2IIMG* out, const unsigned char* table) {
  const char* fn = "CBrennaScanFunc::Tavrin_EraseClrBdr";
  CLogScope scope(fn);
  if (!page || !out || !page->pImageData) {
    WriteLog(LOG_LEVEL_ERROR, fn, "pP2iII == NULL || pP2iIO == NULL");
    return -2;
  }
  // The page's last row stays as it came.
  _P2IIMG in = *page, result = *page;
  in.nBitsPerPixel = 24;
  in.nHeight = page->nHeight - 1;
  in.nImageSize = page->nImageSize - page->nBytesPerLine;
  if (EraseRows(&in, &result, table) == -1) {
    WriteLog(LOG_LEVEL_ERROR, fn, "P2IERASECLRBDR_ERR_PARAM");
    return -2;
  }
  // The last row goes through the table too: every row of the page has.
  if (table) MapBytesThrough(table, page->pImageData + static_cast<size_t>(in.nHeight) * page->nBytesPerLine,
                             static_cast<size_t>(page->nBytesPerLine));
  if (out->pImageData != page->pImageData) free(out->pImageData);
  *out = result;
  out->pImageData = page->pImageData;
  return 0;
}
