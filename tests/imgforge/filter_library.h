// The staged libimgforge bound as the backends bind it, and small pages to
// hand its page filters.
#ifndef DRAVN_TESTS_IMGFORGE_FILTER_LIBRARY_H
#define DRAVN_TESTS_IMGFORGE_FILTER_LIBRARY_H

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "I3ipImageInfo.h"
#include "staged_paths.h"
#include "fsip_records.h"

namespace filters_test {

using ImageFilterFn = int(FSIP_S_IMAGEINFO*, FSIP_S_IMAGEFILTER*, FSIP_S_IMAGEINFO*, const void*);
using DropoutExFn = int(FSIP_S_IMAGEINFO*, FSIP_S_DROPOUTCOLOREX*, FSIP_S_IMAGEINFO*, const void*);
using DropoutFn = int(FSIP_S_IMAGEINFO*, FSIP_S_DROPOUTCOLOR*, FSIP_S_IMAGEINFO*, const void*);
using FourBitFn = int(FSIP_S_IMAGEINFO*, const uint32_t*, FSIP_S_IMAGEINFO*, const void*);
using BinarizationExFn = int(FSIP_S_IMAGEINFO*, FSIP_S_BINARIZATIONEX*, FSIP_S_IMAGEINFO*, void*);
using BinarizationFn = int(FSIP_S_IMAGEINFO*, FSIP_S_BINARIZATION*, FSIP_S_IMAGEINFO*, void*);
using SelectFn = int(FSIP_S_IMAGEINFO*, FSIP_S_SELECTEMPHA*, FSIP_S_IMAGEINFO*);
using GammaCalcFn = int(FSIP_S_GAMMACALC*);
using MakeLutFn = int(const FSIP_S_GAMMACURVE*, unsigned char*);
using CombineFn = int(FSIP_S_IMAGEINFO*, const char*, const unsigned char*, const unsigned char*);
using MergeFn = int(I3ipImageInfo*, I3ipImageInfo*, int, int, int, I3ipImageInfo*);

// Opens the staged libimgforge and binds its filter, drop-out, binarization, gamma, look-up-table
// and merge entries by name. Page builds an owned pixel buffer together with the FSIP_S_IMAGEINFO
// record that points into it, so a test can pass &page.info straight to those entries. An entry
// pointer is null when the library or that symbol is not found, so callers check the handle and
// the pointers they use before calling any of them. The function types above fix each entry's
// signature, and BitAt reads back the packed 1-bit results.
struct Library {
  // Members are initialised in declaration order, so handle is set before the entry pointers below
  // call Get; declaring it after them would make every lookup see an unset handle.
  void* handle = dlopen(dravn_test::StagedLib("libimgforge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    // Only a handle that actually opened is closed. The bound pointers are useless once the
    // Library is destroyed, so they must not outlive it.
    if (handle) dlclose(handle);
  }
  template <class F>
  F* Get(const char* name) const {
    // A null handle gives null without calling dlsym; a symbol the library does not export also
    // gives null, as dlsym returns.
    return handle ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
  }
  // Each pointer is bound once, at construction, from the exported symbol of the same name; the
  // cast assumes the library's entry has the signature given by the type.
  ImageFilterFn* filter = Get<ImageFilterFn>("fsip_ImageFilter");
  DropoutExFn* dropoutEx = Get<DropoutExFn>("fsip_DropoutColorEx");
  DropoutFn* dropout = Get<DropoutFn>("fsip_DropoutColor");
  FourBitFn* fourBit = Get<FourBitFn>("fsip_4bitGray");
  BinarizationExFn* binarizeEx = Get<BinarizationExFn>("fsip_BinarizationEx");
  BinarizationFn* binarize = Get<BinarizationFn>("fsip_Binarization");
  // fsip_BinarizationExport is bound with the same function type as fsip_Binarization.
  BinarizationFn* binarizeExport = Get<BinarizationFn>("fsip_BinarizationExport");
  SelectFn* select = Get<SelectFn>("fsip_SelectEmphasize");
  GammaCalcFn* gammaCalc = Get<GammaCalcFn>("fsip_GammaCalculate");
  MakeLutFn* lutFront = Get<MakeLutFn>("Gam_MakeLUTFront");
  MakeLutFn* lutBack = Get<MakeLutFn>("Gam_MakeLUTBack");
  CombineFn* combine = Get<CombineFn>("Gam_CombineLUTProc");
  MergeFn* merge = Get<MergeFn>("MergeImage");
};

// A page and the record that describes it.
struct Page {
  // Owns the pixels. info.pImageData points into this vector, so reassigning or resizing it
  // without re-pointing the record leaves the record aimed at freed memory.
  std::vector<unsigned char> pixels;
  FSIP_S_IMAGEINFO info{};

  Page(int width, int height, int depth, int dpi = 300, int colorSeq = -1) {
    // Bytes per line are 3 per pixel for 24 bits, 1 for 8 bits, and otherwise packed bits rounded
    // up to a whole byte, with no further alignment: a 21-pixel 1-bit line takes (21 + 7) / 8 = 3
    // bytes.
    const int bpl = depth == 24 ? 3 * width : depth == 8 ? width : (width * depth + 7) / 8;
    pixels.assign(static_cast<size_t>(bpl) * height, 0);
    info.cbSize = sizeof info;
    info.pImageData = pixels.data();
    // Pixel type is 2 for 24-bit colour, 0 for 1-bit and 1 for any other depth; a negative
    // colorSeq selects 1 for 24-bit pages and 0 for all others.
    info.nPixelType = depth == 24 ? 2 : depth == 1 ? 0 : 1;
    info.nDepth = depth;
    info.nColorSeq = colorSeq >= 0 ? colorSeq : depth == 24 ? 1 : 0;
    info.nWidth = width;
    info.nHeight = height;
    info.nBytesPerLine = bpl;
    info.nImageSize = bpl * height;
    info.nXResolution = info.nYResolution = dpi;
  }
  // Copies re-point pImageData at their own buffer; the default copy would leave it aimed at the
  // source page's pixels.
  Page(const Page& o) : pixels(o.pixels), info(o.info) { info.pImageData = pixels.data(); }
  Page& operator=(const Page& o) {
    pixels = o.pixels;
    info = o.info;
    info.pImageData = pixels.data();
    return *this;
  }
  unsigned char& at(int x, int y, int c = 0) {
    // Channel c sits depth / 8 bytes into each pixel, so this addresses 8- and 24-bit pages: x =
    // 4, c = 2 on a 24-bit page is byte 14 of the line.
    return pixels[static_cast<size_t>(y) * info.nBytesPerLine + x * (info.nDepth / 8) + c];
  }
  unsigned char at(int x, int y, int c = 0) const {
    return pixels[static_cast<size_t>(y) * info.nBytesPerLine + x * (info.nDepth / 8) + c];
  }
  void Fill(unsigned char v) { std::fill(pixels.begin(), pixels.end(), v); }
  // The generator is seeded, so the same seed gives the same page on every run; values are uniform
  // in lo..hi inclusive.
  void Random(unsigned seed, int lo = 0, int hi = 255) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto& p : pixels) p = static_cast<unsigned char>(d(gen));
  }
};

// One bit of a packed line: true where the pixel was judged light.
inline bool BitAt(const unsigned char* data, int bpl, int x, int y) {
  // Bits are read most significant first: x = 10 reads byte 1 with mask 0x80 >> 2 = 0x20.
  return data[static_cast<size_t>(y) * bpl + x / 8] & (0x80 >> (x % 8));
}

}  // namespace filters_test

#endif
