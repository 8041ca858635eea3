/*
 * Drives binarization of a gray page. TBinary2 pads the page in place, optionally
 * median-prefilters it, tone-maps it through PreProImage, adjusts for background, derives a
 * threshold offset, binarizes it with Gray2BinImage, post-processes it and packs it to bits.
 * TBinaryOrientation runs a similar path unpadded and leaves a byte image. mode is a bit field
 * read throughout, and one shared results array carries values between the steps and back to the
 * caller. The median helpers call through g_i3ipShare, so LoadI3ipShare must have succeeded first.
 */
#include "driver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <unistd.h>

#include "analysis.h"
#include "copy_mark.h"
#include "edge_threshold.h"
#include "i3ip_share.h"
#include "morphology.h"
#include "page_buffer.h"
#include "post_bands.h"
#include "tone.h"
#include "unit_log.h"
#include "unit_profile.h"

namespace {

// For example, 0x80000000 gives 8.
int TopNibble(int mode) { return int((unsigned(mode) >> 28) & 0xF); }
bool PostOnly(int mode) {
  // The mask keeps bits 31, 30 and 28; a match needs 31 and 28 set and 30 clear, with bit 29 free,
  // which gives nibbles 9 and 11. Nibble 10 is added separately, so nibbles 9, 10 and 11 mean
  // post-processing only.
  return (unsigned(mode) & 0xD0000000u) == 0x90000000u || TopNibble(mode) == 10;
}

// Spreads the page (width x height at the front of `buf`) into the padded
// layout, replicating its edge pixels into the margin.
void AddMargin(uint8_t* buf, int height, int width, int margin) {
  const int W2 = width + 2 * margin;
  // buf must hold (height + 2 * margin) * (width + 2 * margin) bytes. Each row's new place lies at
  // or after its old one, so moving rows from the bottom up never overwrites a row that has not
  // moved yet.
  for (int y = height - 1; y >= 0; --y)
    std::memmove(buf + size_t(y + margin) * W2 + margin, buf + size_t(y) * width, size_t(width));
  for (int y = margin; y < height + margin; ++y) {
    uint8_t* row = buf + size_t(y) * W2;
    std::memset(row, row[margin], size_t(margin));
    std::memset(row + margin + width, row[margin + width - 1], size_t(margin));
  }
  // The top and bottom margins copy whole padded rows after the sides are filled, so the corners
  // take the corner pixels too. For example, width 3 with margin 1 gives rows 5 bytes wide.
  for (int y = 0; y < margin; ++y) {
    std::memcpy(buf + size_t(y) * W2, buf + size_t(margin) * W2, size_t(W2));
    std::memcpy(buf + size_t(height + margin + y) * W2, buf + size_t(height + margin - 1) * W2, size_t(W2));
  }
}

// The prefilter type, before the page is filtered: from result 9 (top
// nibble 8), from mode bits 10-12, or else from the noise analysis.
int ChoosePrefilter(const uint8_t* page, int height, int width, int mode, bool top8, int* results, int* na) {
  // With top nibble 8 the prefilter comes from results[9], which the caller must already have set.
  if (top8) return results[9];
  // Unless bits 2 and 13 are both set, bits 10 to 12 give the type: mode 0x0C00 selects type 3.
  if ((mode & 0x2004) != 0x2004) return (mode >> 10) & 7;
  // Without the analysis (no memory) the page is not prefiltered.
  if (ImageNoiseFilterAnalyzeFunction(page, height, width, na) != 0) std::fill(na, na + 16, 0);
  // The analysed type is also written back to results[9].
  return results[9] = na[2];
}

// Median prefilter of types 1 to 5 into `out`; false when none ran.
bool Prefilter(const uint8_t* page, uint8_t* out, int height, int width, int type) {
  // The first argument to FilterMedianIpp is 0 for types 1 and 3, which makes it use the
  // cross-shaped mask, and 1 otherwise. Type 1 is a 3x3 cross, 2 a 3x3 square, 3 a 5x5 cross, 4 a
  // 5x5 square and 5 a 7x7 square. The weighted-centre branch is never reached from here.
  return type >= 1 && type <= 5 &&
         FilterMedianIpp(page, out, height, width, type <= 2 ? 3 : type <= 4 ? 5 : 7, type == 1 || type == 3 ? 0 : 1) ==
             0;
}

// Step 11: result 2 from the background analysis, cleared again on pages
// that the noise analysis classed as plain.
void BackgroundAdjust(const uint8_t* image, int height, int width, const int* params, int mode, bool top8,
                      int* results, bool log) {
  // Starting from 0 leaves no adjustment when bit 2 is clear or the top nibble is 8.
  results[2] = 0;
  int err = 0;
  if ((mode & 4) && !top8) {
    err = advancedprocess(image, height, width, 320, params, results, (mode >> 7) & 7);
    if (err != 0) results[2] = 0;
  }
  const int before = results[2];
  // results[12] is the page class from AnalyHist and results[13] is the noise-analysis value
  // stored by the caller.
  if ((mode & 0x2004) == 0x2004 && !top8 && (results[12] == 1 || (results[12] == 2 && results[13] == 1)))
    results[2] = 0;
  if (log)
    I3Log(I3LOG_TRACE, "iDTC BackgroundAnalisys [Err=%d Ana:NotBK=%d Auto_Adjust=%d=>%d]", err, results[12], before,
          results[2]);
}

// Step 12: the threshold offset, from the sensitivity's share `base`.
int SensitivityOffset(int base, int mode, int* na, const int* results) {
  // Example: base 2, results[2] 0 and na[1] -3 give -1. If na[2] is 0 and the class is 1, na[1] is
  // first raised to 0 and the offset stays 2. na[1] may be changed in the caller's array.
  int offset = base - results[2];
  if ((mode & 0x2004) == 0x2004) {
    if (na[1] < 0 && na[2] == 0 && results[12] == 1) na[1] = 0;
    if (results[2] == 0) offset += na[1];
  }
  return offset;
}

// The reverse of AddMargin: copies the unpadded interior back out row by row.
void CopyInterior(const uint8_t* padded, uint8_t* out, int height, int width, int margin) {
  const int W2 = width + 2 * margin;
  for (int y = 0; y < height; ++y)
    std::memcpy(out + size_t(y) * width, padded + size_t(y + margin) * W2 + margin, size_t(width));
}

}  // namespace

// Builds an n x n Laplacian-of-Gaussian kernel. It normalises the Gaussian to sum 1, weights it by
// (r² - 2σ²)/σ⁴, subtracts the mean so the kernel sums to about zero, and scales it so the centre
// becomes -128. kernel must hold n * n ints.
void CreateLogFilter(double sigma, int n, int* kernel) {
  const int h = n / 2;
  std::vector<double> g(size_t(n) * n), l(size_t(n) * n);
  double sum = 0;
  for (int y = -h; y <= h; ++y)
    for (int x = -h; x <= h; ++x) sum += g[size_t((y + h) * n + x + h)] = std::exp(-(x * x + y * y) / (2 * sigma * sigma));
  double mean = 0;
  const double s2 = sigma * sigma;
  for (int y = -h; y <= h; ++y)
    for (int x = -h; x <= h; ++x) {
      const size_t i = size_t((y + h) * n + x + h);
      if (sum != 0) g[i] /= sum;
      // The centre weight comes out negative, so the scale factor below is positive and keeps each
      // sign.
      mean += l[i] = (x * x + y * y - 2 * s2) / (s2 * s2) * g[i];
    }
  mean /= double(n) * n;
  for (double& v : l) v -= mean;
  const double centre = l[size_t(h * n + h)];
  for (size_t i = 0; i < l.size(); ++i) kernel[i] = int(l[i] * -128.5 / centre);
}

// Sigma grows by 1/45 per step from 1.0 at s = 5; for example, s = 50 gives 2.0.
void GetFilterModulus(int s, int* kernel) { CreateLogFilter(1 + (s - 5) * 0.022222222222222223, 5, kernel); }

void GetDeviceParam(int* mode, int* params, int* kernel) {
  // params must hold kBinParams ints and kernel 25. params[10] 1000 gives sigma 1.0.
  static const int kDefaults[kBinParams] = {0, 0, 25, 0, 0, 0, 0, 0, 5, 4, 1000, 1, 0, 10, 50, 50};
  *mode = 7;
  std::memcpy(params, kDefaults, sizeof kDefaults);
  CreateLogFilter(params[10] / 1000.0, 5, kernel);
}

int FilterMedianIpp(const uint8_t* src, uint8_t* dst, int height, int width, int maskSize, int type) {
  const int b = maskSize / 2;
  // Needs the page to be wider and taller than the mask; otherwise it returns -1 with dst
  // unwritten.
  if (width <= 2 * b || height <= 2 * b) return -1;
  std::memcpy(dst, src, size_t(height) * width);
  const IppiSize roi{width - 2 * b, height - 2 * b};
  const uint8_t* s = src + size_t(b) * width + b;
  uint8_t* d = dst + size_t(b) * width + b;
  // Only the interior is filtered; a border of maskSize / 2 pixels keeps the source values copied
  // above.
  const I3ipShareBinding& p = g_i3ipShare;
  int rc;
  // Type 1 is a square median, types 2 and 3 a weighted-centre median, and any other value a
  // cross-shaped median, 3x3 unless the mask is larger.
  if (type == 1)
    rc = p.FilterMedian_8u_C1R(s, width, d, width, roi, IppiSize{maskSize, maskSize}, IppiPoint{b, b});
  else if (type == 2 || type == 3)
    rc = p.FilterMedianWeightedCenter3x3_8u_C1R(s, width, d, width, roi, type == 2 ? 3 : 5);
  else
    rc = p.FilterMedianCross_8u_C1R(s, width, d, width, roi, maskSize == 3 ? ippMskSize3x3 : ippMskSize5x5);
  return rc == 0 ? 0 : -1;
}

int PostProImage(const uint8_t* src, uint8_t* dst, int height, int width, const int* params, int mode, int*,
                 uint8_t allProcessors, int threads) {
  // For example, threads 8 on a machine with 4 online processors gives 4. Banding uses at most 4
  // threads and runs only when threads is not 1.
  const int online = int(sysconf(_SC_NPROCESSORS_ONLN));
  if (online > 0 && (allProcessors || threads > online)) threads = online;
  const int t = std::min(threads, 4);
  const bool bands = threads != 1;
  // For example, params[5] = 3 gives a couplay size of 5, and anything from 5 upwards gives 7.
  const int g = params[5] <= 0 ? 0 : std::min(params[5] + 2, 7);
  const int h = std::min(params[7], 30);
  // The line strength sums params[6] when bit 4 is set and params[12] when bit 6 is set, clamped
  // to ±6. For example, 4 + 5 gives 6.
  const int r = ((mode & 0x10) ? params[6] : 0) + ((mode & 0x40) ? params[12] : 0);
  const int m = std::clamp(r, -6, 6);
  const bool stain = h > 0, couplay = g > 0 && (mode & 0x08), line = (mode & 0x50) && r != 0;
  // When no step is enabled, -1 is returned with dst unwritten.
  if (!stain && !couplay && !line) return -1;
  const size_t n = size_t(height) * width;
  std::memcpy(dst, src, n);
  uint8_t* work = static_cast<uint8_t*>(std::malloc(n));
  if (!work) return -1;
  auto removeStain = [&](const uint8_t* from, uint8_t* to) {
    const _MARGINPTXYSIZE none{0, 0, 0, 0};
    return bands ? RemoveStainNewEx(from, to, height, width, h, none, t) : RemoveStainNew(from, to, height, width, h, none);
  };
  auto couplayFilter = [&](const uint8_t* from, uint8_t* to) {
    return bands ? CouplayFilterIppEx(from, to, height, width, g, t) : CouplayFilterIpp(from, to, height, width, g);
  };
  auto lineFilter = [&](const uint8_t* from, uint8_t* to) {
    return bands ? LineFilterIppEx(from, to, height, width, m, t) : LineFilterIpp(from, to, height, width, m);
  };
  int rc;
  // The steps run in the order stain, couplay, line. A failed step passes its own input on, except
  // that a failed banded stain removal stops the whole chain.
  if (stain && couplay && line) {
    const bool cleaned = removeStain(src, dst) == 0;
    if (!cleaned && bands) {
      rc = -1;
    } else {
      const uint8_t* page = cleaned ? dst : src;
      std::memcpy(work, page, n);
      const bool ok = couplayFilter(page, work) == 0;
      // The line filter reads from its own copy of whichever page the couplay step left.
      std::vector<uint8_t> in(ok ? work : page, (ok ? work : page) + n);
      rc = lineFilter(in.data(), dst);
    }
  } else if (stain && couplay) {
    std::memcpy(work, src, n);
    rc = removeStain(src, work) == 0 ? couplayFilter(work, dst) : -1;
  } else if (stain && line) {
    std::memcpy(work, src, n);
    const bool cleaned = removeStain(src, work) == 0;
    rc = !cleaned && bands ? -1 : lineFilter(cleaned ? work : src, dst);
  } else if (couplay && line) {
    std::memcpy(work, src, n);
    rc = lineFilter(couplayFilter(src, work) == 0 ? work : src, dst);
  } else if (stain) {
    rc = removeStain(src, dst);
  } else if (couplay) {
    rc = couplayFilter(src, dst);
  } else {
    rc = lineFilter(src, dst);
  }
  std::free(work);
  // After a banded run that succeeded, the border of width g / 2 gets one more pass.
  if (rc == 0 && bands && t >= 1) Set4SideByteMemery2(dst, height, width, g / 2, 1);
  return rc;
}

// params[18] picks the output: 1 is an unpadded 0/255 byte image, 2 adds the copy-mark step, 3
// treats src as already black and white, and other values give packed bits only. Except for kind
// 1, dst needs (width + 7) / 8 bytes per row. When margin is above 0, src must hold the padded
// page, because it is padded in place.
int TBinary2(uint8_t* src, uint8_t* dst, int height, int width, int margin, int* params, int mode, int* results,
             int* kernel) {
  I3Log(I3LOG_TRACE, "iDTC TBinary2 GaussFilter {-52:barance -53:Nobarance} F[3:3]=%d]", -52);
  const int kind = params[18];
  // A page under 9 pixels in either direction gets a cleared packed output and -1.
  if (width < 9 || height < 9) {
    if (width > 0 && height > 0) std::memset(dst, 0, size_t((width + 7) / 8) * height);
    return -1;
  }
  // A page that is already black and white is not padded: only its
  // post-processing, copy-mark step and packing run.
  if (kind == 3) margin = 0;
  const int H2 = height + 2 * margin, W2 = width + 2 * margin;
  const size_t n2 = size_t(H2) * W2, n = size_t(height) * width;
  std::vector<uint8_t> owned;
  uint8_t* page = nullptr;
  if (kind == 3) {
    // The caller's page is rewritten in place: 255 becomes 1.
    for (size_t i = 0; i < n; ++i)
      if (src[i] == 255) src[i] = 1;
    owned.resize(n);
    // If post-processing fails, the page is packed as it came.
    page = PostProImage(src, owned.data(), height, width, params, mode, results, 0, params[11]) == 0 ? owned.data()
                                                                                                       : src;
  } else {
    if (margin > 0) AddMargin(src, height, width, margin);
    // Post-processing alone leaves a padded byte image: only a caller that
    // asked for the byte image of an unpadded page has room for it.
    if (PostOnly(mode) && (kind != 1 || margin != 0)) return -1;
    // The top four bits are stripped before post-processing. Bit 5 asks for all processors and
    // params[11] gives the thread count.
    if (PostOnly(mode)) return PostProImage(src, dst, H2, W2, params, mode & 0x0FFFFFFF, results, (mode >> 5) & 1,
                                            params[11]);
    results[3] = 0;
    PageBuffer firstBuffer, workBuffer;
    // Two padded buffers. first takes the prefiltered page and work the tone-mapped one, and later
    // the binarized and post-processed pages alternate between them.
    if (!firstBuffer.allocate(n2, false) || !workBuffer.allocate(n2, false)) return -1;
    uint8_t* first = firstBuffer.data();
    uint8_t* work = workBuffer.data();
    const bool top8 = TopNibble(mode) == 8;
    const bool noiseAnalysis = (mode & 0x2004) == 0x2004;
    // p becomes the selection for PreProImage: bit 0 from mode bit 0, and bit 1 from mode bit 1,
    // from mode bit 2 or from a nonzero brightness params[1]. For example, mode 5 gives 3.
    int p = mode & 3;
    if ((mode & 4) || params[1] != 0) p |= 2;
    int na[16] = {};
    const int prefilter = ChoosePrefilter(src, H2, W2, mode, top8, results, na);
    const bool filtered = Prefilter(src, first, H2, W2, prefilter);
    I3Log(I3LOG_TRACE, "iDTC NoiseAnalyze param=[Prefilter=%d NAR0=%d NAR4=%d NAR5=%d PreMem=%d]", prefilter, na[0],
          na[4], na[5], (filtered ? 1 : 0) | (p ? 2 : 0));
    if (!top8) results[13] = na[0];
    uint8_t* image = src;
    // A filtered page with no tone step is copied back, so the steps below that read src see it.
    if (filtered && p == 0) std::memcpy(src, first, n2);
    const uint8_t* source = filtered && p ? first : src;
    int sel = p;
    // The sign bit makes PreProImage skip the histogram analysis and reuse the stored results; bit
    // 30 is the flag it passes to AnalyHist.
    if (top8) sel |= int(0x80000000u);
    if (mode & 0x4000) sel |= 0x40000000;
    if (p || filtered) {
      // Without a prefilter the page is mapped in place: the work buffer
      // stays untouched (and costs nothing) unless post-processing runs.
      uint8_t* target = filtered ? work : src;
      // PreProImage returns -1 without writing when no table applies, so the image falls back to
      // the prefiltered page.
      if (p && PreProImage(source, H2, W2, params, sel, target, results, 320) == 0)
        image = target;
      else if (filtered && p)
        image = first;
    } else {
      // The result is not checked; when a table applies, src is mapped in place.
      PreProImage(src, H2, W2, params, sel, src, results, 320);
    }
    const int s = params[3];
    BackgroundAdjust(image, H2, W2, params, mode, top8, results, true);
    // The base offset is (s - 1) / 2 truncated for s of 1 or more, 0 for s = 0, and 2s below that:
    // s = 6 gives 2 and s = -3 gives -6.
    const int offset = SensitivityOffset(s >= 1 ? int((s - 1) * 0.5) : s == 0 ? 0 : 2 * s, mode, na, results);
    const unsigned start = GetTimeCounter();
    // Binarizes into whichever buffer the image does not occupy: work when the image is in first,
    // and first otherwise.
    uint8_t* binarized = first == image ? work : first;
    if (Gray2BinImage(image, binarized, H2, W2, offset, params[4], params[8], params[9], kernel,
                      uint8_t((mode >> 5) & 1), params[11], mode, params[17] != 0, s > 0, results, kind) != 0) {
      return -1;
    }
    I3Log(I3LOG_INFO, "%s, Gray2BinImage took %u ms.", "I3ipBinarization.i3u.TBinary2", GetTimeCounter() - start);
    // After a 5x5 or larger prefilter under noise analysis, the line filter is switched on with 2
    // more in params[6]; the caller's params array keeps that change.
    if (noiseAnalysis && prefilter >= 3) params[6] += 2, mode |= 0x10;
    // Kind 1 skips post-processing and returns 0/255 bytes. Without a margin, the binarized buffer
    // is converted in place and then copied out.
    if (kind == 1) {
      uint8_t* out = margin > 0 ? dst : binarized;
      if (margin > 0) CopyInterior(binarized, dst, height, width, margin);
      for (size_t i = 0; i < n; ++i) out[i] = out[i] ? 255 : 0;
      if (margin == 0) std::memcpy(dst, out, n);
      return 0;
    }
    // Post-processing writes into the other buffer; when it returns -1 the binarized page is used
    // as it is.
    uint8_t* post = binarized == first ? work : first;
    const uint8_t* result =
        PostProImage(binarized, post, H2, W2, params, mode, results, uint8_t((mode >> 5) & 1), params[11]) == 0
            ? post
            : binarized;
    if (margin == 0 && kind != 2) {  // packed straight from the work buffer
      bin2pac(result, dst, height, width);
      return 0;
    }
    owned.resize(n);
    if (margin > 0)
      CopyInterior(result, owned.data(), height, width, margin);
    else
      std::memcpy(owned.data(), result, n);
    page = owned.data();
  }
  if (kind == 2 || kind == 3) {
    // An orientation of 0 is replaced by 1 in the caller's params.
    if (params[23] == 0) params[23] = 1;
    // The copy-mark step is skipped, and logged with rc -1, when params[31] is 1 or params[20] is
    // 999.
    const int rc = params[31] == 1 || params[20] == 999 ? -1 : MergeCopyMark(page, height, width, params);
    I3Log(I3LOG_TRACE, "iDTC TBinary2 WaterMarkRemoval mode=%d CopyMark=%d[0:On 1:Off] orientation=%d rc=%2d(-1:passed)]",
          params[20], params[31], params[23], rc);
  }
  bin2pac(page, dst, height, width);
  return 0;
}

// Writes a width * height byte image to dst and ignores the margin argument. The caller's src is
// only read. The base offset here is s / 2 for s of 0 or more and 2s below that, unlike in
// TBinary2.
int TBinaryOrientation(uint8_t* src, uint8_t* dst, int height, int width, int, int* params, int mode, int* results,
                       int* kernel) {
  I3Log(I3LOG_TRACE, "iDTC TBinaryOrientation GaussFilter (Orientation) {-52:barance -53:Nobarance} F[3:3]=%d]", -52);
  // A page under 9 pixels in either direction gets a cleared byte output and -1.
  if (width < 9 || height < 9) {
    if (width > 0 && height > 0) std::memset(dst, 0, size_t(width) * height);
    return -1;
  }
  const size_t n = size_t(height) * width;
  std::vector<uint8_t> work, filtered;
  try {
    work.resize(n);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const bool top8 = TopNibble(mode) == 8;
  int na[16] = {};
  const int prefilter = ChoosePrefilter(src, height, width, mode, top8, results, na);
  const uint8_t* source = src;
  if (prefilter >= 1 && prefilter <= 5) {
    try {
      filtered.resize(n);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    if (Prefilter(src, filtered.data(), height, width, prefilter)) source = filtered.data();
  }
  if (!top8) results[13] = na[0];
  int p = mode & 3;
  if ((mode & 4) || params[1] != 0) p |= 2;
  // Unlike TBinary2, bit 31 is taken straight from mode rather than from the top nibble being 8.
  const int sel = p | (mode & int(0x80000000u)) | ((mode & 0x4000) ? 0x40000000 : 0);
  // The caller's page is left as it came: the tone-mapped copy is ours.
  const uint8_t* image = PreProImage(source, height, width, params, sel, work.data(), results, 320) == 0
                             ? work.data()
                             : source;
  BackgroundAdjust(image, height, width, params, mode, top8, results, false);
  const int s = params[3];
  const int offset = SensitivityOffset(s >= 0 ? int(s * 0.5) : 2 * s, mode, na, results);
  // Gray2BinImage always reads from work, so a page that the tone step did not write there is
  // copied in first.
  if (image != work.data()) std::memcpy(work.data(), image, n);
  return Gray2BinImage(work.data(), dst, height, width, offset, params[4], params[8], params[9], kernel,
                       uint8_t((mode >> 5) & 1), params[11], mode, false, false, results, 0) == 0
             ? 0
             : -1;
}
