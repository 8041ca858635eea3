// Single-precision matrix product with the CBLAS argument list.
#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "dravn_export.h"
#include "opcv.h"
#include "tools.h"

namespace {

bool Transposed(int code) { return code == CblasTrans || code == CblasConjTrans; }

// Header over a row-major operand of rows x cols stored with `ld` floats per
// row; empty when the leading dimension is short.
cv::Mat RowMajor(const float* p, int rows, int cols, int ld) {
  if (ld < cols) return cv::Mat();
  return cv::Mat(rows, cols, CV_32F, const_cast<float*>(p), size_t(ld) * sizeof(float));
}

#if defined(__clang__)
#define PRODUCT_CLONES
#else
#define PRODUCT_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// sum[j] += a * row[j] in doubles: a float product is exact in a double, so
// the step is the same with or without a fused multiply-add.
PRODUCT_CLONES void AddScaledRow(double* __restrict sum, const float* __restrict row, double a, int n) {
  for (int j = 0; j < n; ++j) sum[j] += a * double(row[j]);
}

PRODUCT_CLONES void AddToFloats(float* __restrict c, const double* __restrict sum, int n) {
  for (int j = 0; j < n; ++j) c[j] = float(sum[j] + double(c[j]));
}

// Below this many rows of C, OpenCV's gemm sums each entry's products in
// doubles in the order of k and adds C once; from it on it may hand the
// product to the system's BLAS, which sums otherwise.
constexpr int kOwnSumRows = 100;

typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));

// Four rows by eight columns of C += A B, the sums held in registers through
// all of k: each sum still takes its products in the order of k.
PRODUCT_CLONES void AddTile4x8(const float* __restrict a, int lda, const float* __restrict B, int ldb, int K,
                               float* __restrict c, int ldc) {
  Double4 s[4][2] = {};
  for (int k = 0; k < K; ++k) {
    const float* b = B + ptrdiff_t(k) * ldb;
    Float4 lo, hi;
    std::memcpy(&lo, b, sizeof lo);
    std::memcpy(&hi, b + 4, sizeof hi);
    const Double4 b0 = __builtin_convertvector(lo, Double4), b1 = __builtin_convertvector(hi, Double4);
    for (int r = 0; r < 4; ++r) {
      const double ar = double(a[ptrdiff_t(r) * lda + k]);
      s[r][0] += ar * b0;
      s[r][1] += ar * b1;
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int j = 0; j < 8; ++j)
      c[ptrdiff_t(r) * ldc + j] = float(s[r][j / 4][j % 4] + double(c[ptrdiff_t(r) * ldc + j]));
}

// C += A B (neither transposed, alpha and beta 1: the convolution layers'
// call) summed as OpenCV sums it for few rows, without its per-call set-up,
// which costs more than the work on the nets' small products.
void AddSmallProduct(int M, int N, int K, const float* A, int lda, const float* B, int ldb, float* C, int ldc) {
  const int M4 = M / 4 * 4, N8 = N / 8 * 8;
  for (int i = 0; i < M4; i += 4)
    for (int j = 0; j < N8; j += 8)
      AddTile4x8(A + ptrdiff_t(i) * lda, lda, B + j, ldb, K, C + ptrdiff_t(i) * ldc + j, ldc);
  // The edges: rows past the last four, columns past the last eight.
  auto edge = [&](int i0, int i1, int j0) {
    const int n = N - j0;
    if (n <= 0) return;
    std::vector<double> sum(static_cast<size_t>(n));
    for (int i = i0; i < i1; ++i) {
      std::fill(sum.begin(), sum.end(), 0.0);
      for (int k = 0; k < K; ++k)
        AddScaledRow(sum.data(), B + ptrdiff_t(k) * ldb + j0, double(A[ptrdiff_t(i) * lda + k]), n);
      AddToFloats(C + ptrdiff_t(i) * ldc + j0, sum.data(), n);
    }
  };
  edge(0, M4, N8);
  edge(M4, M, 0);
}

void RowMajorGemm(bool transA, bool transB, int M, int N, int K, float alpha, const float* A, int lda, const float* B,
                  int ldb, float beta, float* C, int ldc) {
  // A transposed operand is wrapped in its stored shape; gemm's flags turn it.
  const cv::Mat a = transA ? RowMajor(A, K, M, lda) : RowMajor(A, M, K, lda);
  const cv::Mat b = transB ? RowMajor(B, N, K, ldb) : RowMajor(B, K, N, ldb);
  cv::Mat c = RowMajor(C, M, N, ldc);
  if (a.empty() || b.empty() || c.empty()) return;
  // gemm sums a single column, and products of up to four terms, otherwise.
  if (!transA && !transB && alpha == 1.0f && beta == 1.0f && M < kOwnSumRows && N > 1 && K > 4) {
    AddSmallProduct(M, N, K, A, lda, B, ldb, C, ldc);
    return;
  }
  const int flags = (transA ? cv::GEMM_1_T : 0) | (transB ? cv::GEMM_2_T : 0);
  if (beta == 0.0f)
    cv::gemm(a, b, alpha, cv::noArray(), 0.0, c, flags);
  else
    cv::gemm(a, b, alpha, c, beta, c, flags);
}

}  // namespace

DRAVN_C_EXPORT void OPCV_cblas_sgemm(int order, int transA, int transB, int M, int N, int K, float alpha,
                                     const float* A, int lda, const float* B, int ldb, float beta, float* C, int ldc) {
  if (!A || !B || !C || M <= 0 || N <= 0 || K <= 0) return;
  Tools::Guard([&] {
    if (order == CblasRowMajor)
      RowMajorGemm(Transposed(transA), Transposed(transB), M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
    else if (order == CblasColMajor)  // C' = op(B)' op(A)' on the row-major views
      RowMajorGemm(Transposed(transB), Transposed(transA), N, M, K, alpha, B, ldb, A, lda, beta, C, ldc);
    return ippStsNoErr;
  });
}
