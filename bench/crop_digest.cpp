// Digests of what both crop engines produce on a fixed set of pages (every
// resolution band, grey, colour and 1-bit, upright and turned, tabs, holes,
// printed to the margins) and of the rotation alone over random grids: run
// before and after a speed change, the two listings must be the same.
//   crop_digest > digests.txt
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "FsipCrop.h"
#include "I3ipDeskewCropping.h"
#include "crop_test_util.h"

namespace {

// Folds each byte into h by xor, then multiply. Passing one call's result as the next call's h
// chains digests, so the order of the inputs matters.
uint64_t Fnv(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

template <class T>
uint64_t FnvOf(const T& v, uint64_t h) {
  // Hashes v's in-memory bytes, so the digest depends on sizeof T and on the machine's byte order.
  return Fnv(reinterpret_cast<const uint8_t*>(&v), sizeof v, h);
}

// Rows of an image, only the bytes of its pixels.
uint64_t Rows(const uint8_t* p, int bpl, int rowBytes, int height, uint64_t h) {
  // Only the first rowBytes of each row are hashed, skipping the bpl - rowBytes bytes after them.
  // A different stride with the same pixels gives the same digest.
  for (int r = 0; r < height; ++r) h = Fnv(p + static_cast<size_t>(r) * bpl, static_cast<size_t>(rowBytes), h);
  return h;
}

uint64_t Output(const FSIP_S_IMAGEINFO_EX& o, int rc) {
  uint64_t h = FnvOf(rc, 1469598103934665603ull);
  h = FnvOf(o.nWidth, h);
  h = FnvOf(o.nHeight, h);
  h = FnvOf(o.nDepth, h);
  // The pixel rows are hashed only when rc is 0 and there is data, so a failure's digest covers rc
  // and the header fields alone. Bits per row round up to whole bytes: width 101 at depth 1 gives
  // (101 + 7) / 8 = 13.
  if (rc == 0 && o.pImageData) h = Rows(o.pImageData, o.nBytesPerLine, (o.nWidth * o.nDepth + 7) / 8, o.nHeight, h);
  return h;
}

// Built once and shared by every CropRecord call in Page.
std::vector<unsigned char> gTone = crop_test::ToneBlock();

struct Case {
  std::string name;
  dravn_pages::BackedPageSpec spec;
  bool mono = false;
};

// The loops give 7 × 2 × 4 = 56 combinations. The four at 400 and 600 dpi with 7.5 degrees are
// dropped, leaving 52. With the two mono pages, the tab, the punched sheet and the card, that
// makes 57 cases.
std::vector<Case> Cases() {
  using C = dravn_pages::BackedPageSpec::Content;
  std::vector<Case> cases;
  const int dpis[] = {60, 100, 150, 200, 300, 400, 600};
  const double angles[] = {0, 3, -2.3, 7.5};
  uint32_t seed = 1;
  for (int dpi : dpis)
    for (int channels : {1, 3})
      for (double angle : angles) {
        Case c;
        c.spec.dpi = dpi;
        c.spec.channels = channels;
        c.spec.angleDeg = angle;
        c.spec.offsetXMm = 2;
        c.spec.seed = seed++;
        // The content comes from seed after its increment: the first case has spec seed 1 and
        // content 2 % 6 = 2.
        c.spec.content = static_cast<C>(seed % 6);
        // The skip comes after seed++, so skipped combinations still use up a seed and the later
        // cases keep their seeds.
        if (dpi >= 400 && angle == 7.5) continue;  // keeps the run short
        char name[64];
        std::snprintf(name, sizeof name, "a4 %ddpi %s %.1fdeg", dpi, channels == 3 ? "colour" : "grey", angle);
        c.name = name;
        cases.push_back(c);
      }
  for (int dpi : {150, 300}) {
    Case c;
    c.spec.dpi = dpi;
    c.spec.channels = 1;
    c.spec.angleDeg = 1.5;
    c.spec.seed = seed++;
    c.mono = true;
    c.name = "a4 mono " + std::to_string(dpi);
    cases.push_back(c);
  }
  {
    Case c;
    c.spec.dpi = 200;
    c.spec.angleDeg = -1;
    c.spec.tabs = {{2, 40, 30, 8}};
    c.spec.seed = seed++;
    c.name = "tab right 200";
    cases.push_back(c);
  }
  {
    Case c;
    // The whole spec is replaced here, and this case takes no seed from the counter.
    c.spec = dravn_pages::PunchedSheetSpec(300);
    c.name = "punched 300";
    cases.push_back(c);
  }
  {
    Case c;
    c.spec.dpi = 300;
    c.spec.widthMm = 86;
    c.spec.heightMm = 54;
    c.spec.angleDeg = 4;
    c.spec.seed = seed++;
    c.name = "card 300";
    cases.push_back(c);
  }
  return cases;
}

I3ipImageInfo DeskewRecord(const FSIP_S_IMAGEINFO_EX& f) {
  I3ipImageInfo r{};
  r.Size = 40;
  r.Bpp = static_cast<uint8_t>(f.nDepth);
  r.Dpi = static_cast<uint16_t>(f.nXResolution);
  r.Width = static_cast<uint32_t>(f.nWidth);
  r.Height = static_cast<uint32_t>(f.nHeight);
  r.Bpl = static_cast<uint32_t>(f.nBytesPerLine);
  r.DataSize = static_cast<uint32_t>(f.nImageSize);
  r.Data = f.pImageData;
  return r;
}

void Page(const Case& c) {
  crop_test::Input in = crop_test::MakeInput(c.spec, c.mono);
  // Each page is cropped with flags 0 and 3.
  for (int flags : {0, 3}) {
    auto rec = crop_test::CropRecord(gTone);
    rec.dwFuncFlag = static_cast<uint32_t>(flags);
    crop_test::Output out;
    crop_test::Notify notify;
    alignas(8) FSIP_CRP_S_DUAL_LAYOUT layout{};
    int tab = 0;
    const int rc = fsipcrop::CropAll(&in.info, &rec, &out.info, &layout, &notify, &tab);
    // The second digest chains tab into the layout record.
    std::printf("%-28s CropAll/%d   %016" PRIx64 " %016" PRIx64 "\n", c.name.c_str(), flags, Output(out.info, rc),
                FnvOf(layout, FnvOf(tab, 1469598103934665603ull)));
  }
  {
    alignas(8) FSIP_CRP_S_CRPALL2 rec{};
    rec.crpAll = crop_test::CropRecord(gTone);
    rec.offset = {20, -10, 15, 5};
    crop_test::Output out;
    crop_test::Notify notify;
    const int rc = fsipcrop::CropAll2(&in.info, &rec, &out.info, nullptr, &notify, nullptr);
    std::printf("%-28s CropAll2    %016" PRIx64 "\n", c.name.c_str(), Output(out.info, rc));
  }
  // Mono inputs are not sent to the deskew engine.
  if (!c.mono) {
    const I3ipImageInfo d = DeskewRecord(in.info);
    I3ipImageInfo o{};
    const int rc = i3ipdc::DeskewAndCropping(&d, &o);
    uint64_t h = FnvOf(rc, 1469598103934665603ull);
    if (rc == 0) {
      h = FnvOf(o.Width, FnvOf(o.Height, h));
      // Bytes per row are Width × (Bpp / 8), an integer division: 3 per pixel at 24 bits, 1 at 8.
      h = Rows(o.Data, static_cast<int>(o.Bpl), static_cast<int>(o.Width * (o.Bpp / 8)), static_cast<int>(o.Height), h);
      // The deskew output's pixel buffer is released here with free.
      free(o.Data);
    }
    std::printf("%-28s Deskew      %016" PRIx64 "\n", c.name.c_str(), h);
  }
}

// The rotation on its own: random images and grids, the start and angle
// reaching past every side so the outside tests are exercised too.
void Rotations() {
  // A fixed seed, so the random grids are the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) {
    const int ch = i % 2 ? 3 : 1;
    const int sw = 3 + static_cast<int>(rng() % 300), sh = 2 + static_cast<int>(rng() % 200);
    const int pad = static_cast<int>(rng() % 9);
    // Each source row carries 0 to 8 bytes of padding past sw × ch.
    std::vector<uint8_t> src(static_cast<size_t>(sw * ch + pad) * sh);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    _P2IIMG s{};
    s.pImageData = src.data();
    s.nBitsPerPixel = ch * 8;
    s.nWidth = sw;
    s.nHeight = sh;
    s.nBytesPerLine = sw * ch + pad;
    const int dw = 1 + static_cast<int>(rng() % 320), dh = 1 + static_cast<int>(rng() % 220);
    // The destination is prefilled with 0x5A, so pixels the rotation leaves unwritten also reach
    // the digest.
    std::vector<uint8_t> dst(static_cast<size_t>(dw * ch) * dh, 0x5A);
    _P2IIMG d{};
    d.pImageData = dst.data();
    d.nBitsPerPixel = ch * 8;
    d.nWidth = dw;
    d.nHeight = dh;
    d.nBytesPerLine = dw * ch;
    // The angle runs from -20.00 to 20.00 in 0.01 steps. x runs from -1000/13 ≈ -76.9 to 2999/13 ≈
    // 230.7, and y from -800/11 ≈ -72.7 to 2199/11 ≈ 199.9, so the start can fall outside sources
    // of up to 302 × 201.
    const double angle = (static_cast<int>(rng() % 4001) - 2000) / 100.0;
    const double x = (static_cast<int>(rng() % 4000) - 1000) / 13.0, y = (static_cast<int>(rng() % 3000) - 800) / 11.0;
    const bool ok = ch == 3 ? fsipcrop::p2iRotate12_Color(&s, &d, angle, x, y)
                            : fsipcrop::p2iRotate12_Gray(&s, &d, angle, x, y);
    // The digest starts from 1 or 2 according to ok, so a failed call never prints the same value
    // as a success that leaves identical bytes.
    std::printf("rotate %2d %s %3dx%-3d -> %3dx%-3d %016" PRIx64 "\n", i, ch == 3 ? "colour" : "grey  ", sw, sh, dw,
                dh, Fnv(dst.data(), dst.size(), ok ? 1 : 2));
  }
}

}  // namespace

int main() {
  // The rotation lines print first, then the page lines.
  Rotations();
  for (const Case& c : Cases()) Page(c);
  return 0;
}
