// Seeds of real pages for the page record targets, drawn by the test page
// generators: text at each quarter turn, cards, photos and tables for
// libturnsense3; pages on dark and white backings, punched, blank and in
// colour, for each of libimgforge's operations; worn text pages for
// libbinarization; tinted paper and a photo for libtoneflat. Without them every page the
// fuzzer makes is a repeated pattern, and the code that only text, holes or
// a page edge reach is seldom run.
//   make_page_seeds CORPUS_DIR   writes CORPUS_DIR/<target>/<sha1>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "degraded_pages.h"
#include "test_pages.h"
#include "text_line_pages.h"
#include "tinted_pages.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dravn_pages::BackedPageSpec;
using dravn_pages::Image;

// SHA-1, for the names libFuzzer gives its inputs.
std::string Sha1(const Bytes& data) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  Bytes m = data;
  const uint64_t bits = uint64_t(data.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (8 * i)));
  auto rol = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(m[off + 4 * i]) << 24 | uint32_t(m[off + 4 * i + 1]) << 16 | uint32_t(m[off + 4 * i + 2]) << 8 |
             m[off + 4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20)
        f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40)
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60)
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else
        f = b ^ c ^ d, k = 0xCA62C1D6;
      const uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  char hex[41];
  for (int i = 0; i < 5; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
  return hex;
}

// A seed that cannot be written ends the program with an error: a short
// seed set would pass for a whole one.
void Write(const std::string& dir, const Bytes& data) {
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + Sha1(data);
  FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if ((f && std::fclose(f) != 0) || !ok) {
    std::fprintf(stderr, "make_page_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void Put16(Bytes& b, unsigned v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }

// Rows y0.. of `image`'s columns x0..x0+w, `channels` of them (1 takes the
// first channel of a colour image, which the generators keep grey).
Bytes Window(const Image& image, int x0, int y0, int w, int h, int channels) {
  Bytes out;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < channels; ++c) {
        const int xi = std::clamp(x, 0, image.width - 1), yi = std::clamp(y, 0, image.height - 1);
        out.push_back(image.Row(yi)[xi * image.channels + (image.channels == 1 ? 0 : c)]);
      }
  return out;
}

Image FromText(const dravn_text_pages::TextPage& t) {
  Image im;
  im.width = t.page.width, im.height = t.page.height, im.channels = 1;
  im.pixels = t.page.pixels;
  return im;
}

// libturnsense3: depth, width / 4, height / 4, resolution, then the pixels
// (the page repeats them when they are fewer than it holds).
void Turnsense(const std::string& dir, const Image& image, int width, int height, int dpi, int channels, int x0, int y0,
               int rows) {
  Bytes in;
  if (channels == 3) {
    in.push_back(1);
  } else {
    in.push_back(0), in.push_back(8);
  }
  in.push_back(uint8_t(width / 4)), in.push_back(uint8_t(height / 4));
  Put16(in, unsigned(dpi));
  const Bytes px = Window(image, x0, y0, width, rows, channels);
  in.insert(in.end(), px.begin(), px.end());
  Write(dir, in);
}

void TurnsenseSeeds(const std::string& dir) {
  using namespace dravn_text_pages;
  const TextPage letter = LetterPage(150, 40);
  for (int q = 0; q < 4; ++q) {
    const Image page = FromText(Turn(letter, q));
    const bool wide = q % 2 == 0;
    const int w = wide ? 600 : 360, h = wide ? 360 : 600;
    // From a little above and left of the text's first line.
    const int x0 = q == 1 || q == 2 ? page.width - 100 - w : 100;
    const int y0 = q >= 2 ? page.height - 100 - h : 100;
    Turnsense(dir, page, w, h, 150, 1, x0, y0, h);
  }
  Turnsense(dir, FromText(Invert(LetterPage(150, 40, true))), 600, 360, 150, 1, 100, 100, 360);
  const Image cjk = FromText(VerticalCjkPage(150, 30));
  Turnsense(dir, cjk, 600, 400, 150, 1, cjk.width - 700, 100, 400);
  Turnsense(dir, FromText(TablePage(150)), 600, 400, 150, 1, 200, 200, 400);
  Turnsense(dir, FromText(PhotoPage(150)), 600, 400, 150, 1, 200, 200, 400);

  // A colour card: the unit smooths its colours first.
  dravn_pages::PageSpec card;
  card.widthMm = 90, card.heightMm = 55, card.dpi = 100;
  const Image cardPage = dravn_pages::RenderDocumentPage(card);
  Turnsense(dir, cardPage, 352, 216, 100, 3, 0, 0, 216);
  // Colour A5 pages, upright and turned: a band of rows repeated down the page.
  dravn_pages::PageSpec a5;
  a5.widthMm = 148, a5.heightMm = 210, a5.dpi = 100, a5.number = 2;
  const Image a5Page = dravn_pages::RenderDocumentPage(a5);
  Turnsense(dir, a5Page, 580, 824, 100, 3, 0, 200, 120);
  const Image turned = dravn_pages::QuarterTurned(a5Page, 1);
  Turnsense(dir, turned, 824, 580, 100, 3, 0, turned.height / 2 - 45, 90);
}

// libimgforge: the request, two page records of the same geometry, the
// identity table, then the pixels both pages take.
struct Request {
  uint8_t pick;          // operation: the target's table index
  uint8_t holeFill = 1;  // fill white
  uint8_t adf = 1;
  uint8_t side = 0;
  uint8_t detect = 2;  // level 0
};

void Imgforge(const std::string& dir, const Request& r, const Image& image, int depth) {
  Bytes in{r.pick, r.holeFill, r.adf, r.side, r.detect, 0, 0};
  Put16(in, 0);  // margin
  const int w = std::min(image.width, 510) & ~1, h = std::min(image.height, 510) & ~1;
  for (int i = 0; i < 2; ++i) {
    in.push_back(depth == 24 ? 0 : depth == 8 ? 1 : 2);
    in.push_back(1), in.push_back(0);  // 100 dpi
    in.push_back(uint8_t(w / 2)), in.push_back(uint8_t(h / 2));
    Put16(in, 0);  // the size the geometry asks for
  }
  in.push_back(1);  // the identity table
  if (depth == 1) {
    Image grey = image.channels == 1 ? image : dravn_pages::ToGrey(image);
    grey.pixels = Window(grey, 0, 0, w, h, 1);
    grey.width = w, grey.height = h;
    const Bytes bits = dravn_pages::PackMono(grey);
    in.insert(in.end(), bits.begin(), bits.end());
  } else {
    const Bytes px = Window(image, 0, 0, w, h, depth / 8);
    in.insert(in.end(), px.begin(), px.end());
  }
  Write(dir, in);
}

BackedPageSpec Small(double widthMm, double heightMm, double angle, BackedPageSpec::Content content, int channels) {
  BackedPageSpec s;
  s.widthMm = widthMm, s.heightMm = heightMm, s.dpi = 100, s.angleDeg = angle;
  s.marginMm = 8, s.channels = channels, s.content = content;
  return s;
}

void ImgforgeSeeds(const std::string& dir) {
  using C = BackedPageSpec::Content;
  auto render = [](const BackedPageSpec& s) { return dravn_pages::RenderBackedPage(s).image; };
  // Crops on the dark backing: one face, a pair, with holes, with a margin.
  const Image a7 = render(Small(74, 105, 4, C::MarginText, 1));
  BackedPageSpec punched = Small(74, 105, -2, C::Justified, 1);
  punched.holes = {{8, 25, 5}, {8, 80, 5}};
  const Image holes = render(punched);
  Imgforge(dir, {0}, a7, 8);
  BackedPageSpec photo = Small(52, 74, -6, C::Photo, 3);
  photo.marginMm = 4;
  Imgforge(dir, {0}, render(photo), 24);
  Imgforge(dir, {0}, render(Small(105, 74, 1.5, C::Table, 1)), 1);
  Imgforge(dir, {1}, holes, 8);
  Imgforge(dir, {2}, render(Small(74, 105, 0.5, C::Box, 1)), 8);
  Imgforge(dir, {3}, holes, 8);
  Imgforge(dir, {9}, a7, 8);
  Imgforge(dir, {10, 2}, holes, 8);
  // Holes alone, on a page already cut to its edges.
  BackedPageSpec cut = punched;
  cut.angleDeg = 0, cut.marginMm = 0;
  const Image cutPage = render(cut);
  Imgforge(dir, {4}, cutPage, 8);
  Imgforge(dir, {5}, cutPage, 1);
  BackedPageSpec tinted = cut;
  tinted.widthMm = 52, tinted.heightMm = 74, tinted.channels = 3;
  tinted.paperTint[0] = 10, tinted.paperTint[2] = -14;
  tinted.holes = {{7, 20, 5}, {7, 55, 5}};
  Imgforge(dir, {5, 2}, render(tinted), 24);
  // The colour and blank judges.
  dravn_pages::PageSpec colour;
  colour.widthMm = 52, colour.heightMm = 74, colour.dpi = 100;
  Imgforge(dir, {6}, dravn_pages::RenderDocumentPage(colour), 24);
  colour.colour = false;
  Imgforge(dir, {6}, dravn_pages::RenderDocumentPage(colour), 24);
  BackedPageSpec blank = cut;
  blank.text = false, blank.holes.clear();
  Imgforge(dir, {7}, render(blank), 8);
  Imgforge(dir, {7, 1, 1, 0, 4}, render(Small(74, 105, 0, C::MarginText, 1)), 8);
  // White-backing crops: the page shows only by its shadow and rim.
  for (int pick : {8, 11, 12}) {
    const bool colour = pick == 8;
    BackedPageSpec white =
        dravn_pages::Selko2FaceSpec(100, colour ? 52 : 74, colour ? 74 : 105, C::MarginText, 3, pick == 12);
    white.windowWidthMm = 0, white.marginMm = colour ? 4 : 8, white.channels = colour ? 3 : 1;
    const Image im = render(white);
    Imgforge(dir, {uint8_t(pick), 1, 1, uint8_t(pick == 12 ? 2 : 1)}, im, white.channels * 8);
  }
}

// The units' own record (fuzz::TakeRecord): depth, margin, resolution,
// width, height, row padding, the size the geometry asks for.
Bytes UnitRecord(int depth, bool withMargin, int dpi, int width, int height) {
  Bytes in{0, uint8_t(depth)};
  if (withMargin) in.push_back(0);
  Put16(in, unsigned(dpi));
  in.push_back(uint8_t(width)), in.push_back(uint8_t(height)), in.push_back(0);
  Put16(in, 0);
  return in;
}

// libbinarization: pages as worn originals scan, a window of 252 pixels.
void BinarizationSeeds(const std::string& dir) {
  int noise = 0;
  for (const auto kind : dravn_degraded::kAllKinds) {
    const auto page = dravn_degraded::MakePage(kind, 200, 60, 60);
    Image grey;
    grey.width = page.width, grey.height = page.height, grey.channels = 1, grey.pixels = page.grey;
    Bytes in = UnitRecord(8, true, 200, 252, 252);
    in.push_back(0), in.push_back(0), in.push_back(uint8_t(noise++ % 3));  // sensitivity, background, noise
    const Bytes px = Window(grey, 100, 100, 252, 252, 1);
    in.insert(in.end(), px.begin(), px.end());
    Write(dir, in);
  }
}

// libtoneflat: tinted paper round text and a box, and a photo, in colour.
void ToneflatSeeds(const std::string& dir) {
  dravn_pages::PageSpec spec;
  spec.widthMm = 105, spec.heightMm = 148, spec.dpi = 100;
  const Image tinted = dravn_pages::RenderTintedPage(spec);
  const Image photo = dravn_pages::RenderPhotoPage(spec);
  const struct {
    const Image* image;
    int x0, y0, mode;
  } seeds[] = {{&tinted, 0, 0, 0}, {&tinted, 80, 200, 1}, {&tinted, 160, 300, 2}, {&photo, 40, 40, 0}};
  for (const auto& s : seeds) {
    Bytes in = UnitRecord(24, false, 100, 252, 252);
    in.push_back(uint8_t(s.mode)), in.push_back(0);  // mode, cleanness
    const Bytes px = Window(*s.image, s.x0, s.y0, 252, 252, 3);
    in.insert(in.end(), px.begin(), px.end());
    Write(dir, in);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_page_seeds CORPUS_DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  TurnsenseSeeds(root + "/turnsense3_record");
  ImgforgeSeeds(root + "/imgforge_record");
  BinarizationSeeds(root + "/binarization_record");
  ToneflatSeeds(root + "/toneflat_record");
  return 0;
}
