// Patch dump for the model training: runs rendered pages through the
// orientation driver, built from the unit's own code, and writes every
// window that the classifier front end is given (exactly as NormalizeTest
// cuts it, less its own minimum) and every strip that the text detector is
// given. The training then sees what the unit sees.
//
//   patch_dump <dic_DL folder> <page list> <out file>
//
// The page list holds one "<pgm file> <dpi>" per line (the file name may
// hold blanks); pages are 8-bit
// grey, as the unit hands them to the driver. The classifier and the
// detector are reached through the linker's --wrap, so the shipped code
// runs unchanged and answers with the engines of the folder given.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cnn_kernels.h"
#include "dravn_paths.h"
#include "helper_binding.h"
#include "i3ip_share.h"
#include "line_scorers.h"
#include "orient_driver.h"
#include "page_list.h"

namespace {

// Opened by main before the first page; every window and strip record is appended here in the
// order the wrapped calls happen.
FILE* g_out = nullptr;
// Zero-based index of the page-list line being run, written at the head of each record so that
// records can be matched to their page.
int32_t g_page = 0;
int g_orientation = 0;  // of the line the scorer cut last
// DumpWindows tells the two engine pairs apart by comparing the engine pointer with script1.
OcrEngine g_engine;

// Raw bytes in host order; PutValue writes exactly sizeof(T) bytes, so each field's width is the
// template type named at the call.
void Put(const void* p, size_t n) { std::fwrite(p, 1, n, g_out); }
template <class T>
void PutValue(T v) {
  Put(&v, sizeof v);
}

// The windows NormalizeTest gives for this call, each written as bytes:
// value - smallest value, which is the window's pixels less their minimum.
void DumpWindows(CnnEngine* engine, unsigned char* page, int width, int height, tagRECT rect, int offset, int windows,
                 const float* squeeze) {
  // The rect is inclusive, with right and bottom being the last column and row, so each must stay
  // below width and height. A rect that fails is skipped without a record, but the real call still
  // runs.
  if (!page || rect.left < 0 || rect.top < 0 || rect.left > rect.right || rect.top > rect.bottom ||
      rect.right >= width || rect.bottom >= height)
    return;
  // Inclusive bounds: left 10 and right 19 give 10 columns.
  const int rows = int(rect.bottom - rect.top + 1), cols = int(rect.right - rect.left + 1);
  // The view starts at the rect's top-left pixel with the page width as its row step; the row
  // offset is computed in 64 bits so that it cannot overflow int on a tall page.
  Vomb::CMat<unsigned char> view(rows, cols, 1, width, page + int(rect.left) + int64_t(width) * rect.top);
  const Vomb::CSize<int> input(engine->width, engine->height);
  // The same window count and offset, and the squeeze factor when given, as the shipped call
  // receives, so the cut matches what the classifier is fed.
  const std::vector<Vomb::CMat<float>> cut = squeeze ? NormalizeTest_Squeezeimage(view, input, windows, offset, *squeeze)
                                                     : NormalizeTest(view, input, windows, offset);
  const int8_t pair = engine == g_engine.script1 ? 1 : 2;
  for (const Vomb::CMat<float>& w : cut) {
    // A window with no pixels still writes its header and no pixel bytes.
    float lo = 1e9f;
    for (int y = 0; y < w.rows; ++y)
      for (int x = 0; x < w.cols; ++x) lo = std::min(lo, w.Row(y)[x]);
    // Window record: int32 page, int8 kind 0, int8 pair, int8 orientation, int8 squeeze flag,
    // int16 columns, int16 rows (12 bytes), then columns × rows bytes.
    PutValue<int32_t>(g_page);
    PutValue<int8_t>(0);
    PutValue<int8_t>(pair);
    PutValue<int8_t>(int8_t(g_orientation));
    PutValue<int8_t>(squeeze ? 1 : 0);
    PutValue<int16_t>(int16_t(w.cols));
    PutValue<int16_t>(int16_t(w.rows));
    for (int y = 0; y < w.rows; ++y)
      for (int x = 0; x < w.cols; ++x) PutValue<uint8_t>(uint8_t(std::lround(std::min(255.0f, w.Row(y)[x] - lo))));
  }
}

// Only binary P5 with maxval 255 is accepted, and its header is read as four whitespace-separated
// words.
bool ReadPgm(const std::string& path, int& w, int& h, std::vector<uint8_t>& pixels) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> w >> h >> maxval;
  // Consumes the single whitespace byte after maxval, so the read that follows starts at the first
  // pixel.
  f.get();
  if (magic != "P5" || w <= 0 || h <= 0 || maxval != 255) return false;
  pixels.resize(size_t(w) * h);
  f.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
  // False when the file holds fewer than w × h pixel bytes.
  return bool(f);
}

}  // namespace

// Wrapped entries: record, then hand on to the shipped code.
int __real__Z26VOMBCNN_script_orientationP9CnnEngineS0_Phii7tagRECTRiS3_Rfii(CnnEngine*, CnnEngine*, unsigned char*,
                                                                               int, int, tagRECT, int&, int&, float&,
                                                                               int, int) asm("__real__Z26VOMBCNN_script_orientationP9CnnEngineS0_Phii7tagRECTRiS3_Rfii");
// The asm labels pin each declaration to the exact symbol that the linker's --wrap maps to the
// shipped function, instead of letting the compiler mangle the C++ name again.
int __real__Z39VOMBCNN_script_orientation_squeezeimageP9CnnEngineS0_Phii7tagRECTRiS3_Rfiif(
    CnnEngine*, CnnEngine*, unsigned char*, int, int, tagRECT, int&, int&, float&, int, int,
    float) asm("__real__Z39VOMBCNN_script_orientation_squeezeimageP9CnnEngineS0_Phii7tagRECTRiS3_Rfiif");
int __real__ZN9turnsense7ImgCropERPhRiS2_PKhiiNS_7tagRECTEi(uint8_t*&, int&, int&, const uint8_t*, int, int, tagRECT,
                                                             int) asm("__real__ZN9turnsense7ImgCropERPhRiS2_PKhiiNS_7tagRECTEi");
WINDOWRESULT* __real__Z13TextDetectionP16STRONGCLASSIFIERPhiiRiRf(STRONGCLASSIFIER*, unsigned char*, int, int, int&,
                                                                   float&) asm("__real__Z13TextDetectionP16STRONGCLASSIFIERPhiiRiRf");

extern "C" {
// Records first, then passes every argument through unchanged, so the driver's result is the same
// as without the dump.
int __wrap__Z26VOMBCNN_script_orientationP9CnnEngineS0_Phii7tagRECTRiS3_Rfii(CnnEngine* e, CnnEngine* r,
                                                                               unsigned char* page, int width,
                                                                               int height, tagRECT rect, int& category,
                                                                               int& direction, float& confidence,
                                                                               int offset, int windows) {
  DumpWindows(e, page, width, height, rect, offset, windows, nullptr);
  return __real__Z26VOMBCNN_script_orientationP9CnnEngineS0_Phii7tagRECTRiS3_Rfii(
      e, r, page, width, height, rect, category, direction, confidence, offset, windows);
}
int __wrap__Z39VOMBCNN_script_orientation_squeezeimageP9CnnEngineS0_Phii7tagRECTRiS3_Rfiif(
    CnnEngine* e, CnnEngine* r, unsigned char* page, int width, int height, tagRECT rect, int& category,
    int& direction, float& confidence, int offset, int windows, float squeeze) {
  DumpWindows(e, page, width, height, rect, offset, windows, &squeeze);
  return __real__Z39VOMBCNN_script_orientation_squeezeimageP9CnnEngineS0_Phii7tagRECTRiS3_Rfiif(
      e, r, page, width, height, rect, category, direction, confidence, offset, windows, squeeze);
}
// Records nothing itself; it only notes the orientation so that the windows cut afterwards are
// tagged with it.
int __wrap__ZN9turnsense7ImgCropERPhRiS2_PKhiiNS_7tagRECTEi(uint8_t*& crop, int& cw, int& ch, const uint8_t* grey,
                                                             int width, int height, tagRECT rect, int orientation) {
  g_orientation = orientation;
  return __real__ZN9turnsense7ImgCropERPhRiS2_PKhiiNS_7tagRECTEi(crop, cw, ch, grey, width, height, rect,
                                                                  orientation);
}
WINDOWRESULT* __wrap__Z13TextDetectionP16STRONGCLASSIFIERPhiiRiRf(STRONGCLASSIFIER* d, unsigned char* grey, int width,
                                                                   int height, int& count, float& contrast) {
  // The width bound keeps it within the int16 field of the record.
  if (grey && width > 0 && height > 0 && width < 32768) {
    // Strip record: kind 1, with pair, orientation and squeeze all 0, then the strip's width ×
    // height grey bytes as given.
    PutValue<int32_t>(g_page);
    PutValue<int8_t>(1);
    PutValue<int8_t>(0);
    PutValue<int8_t>(0);
    PutValue<int8_t>(0);
    PutValue<int16_t>(int16_t(width));
    PutValue<int16_t>(int16_t(height));
    Put(grey, size_t(width) * height);
  }
  return __real__Z13TextDetectionP16STRONGCLASSIFIERPhiiRiRf(d, grey, width, height, count, contrast);
}
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: patch_dump <dic_DL folder> <page list> <out file>\n");
    return 2;
  }
  // Each loader returns nonzero on failure; both libraries come from the staged library folder.
  if (LoadI3ipShare(DRAVN_LIB_DIR "/libopencv.so") || LoadI3Helper(DRAVN_LIB_DIR "/libhelper.so", 129)) {
    std::fprintf(stderr, "cannot bind the staged libopencv.so and libhelper.so\n");
    return 1;
  }
  // Points the share's sgemm entry at OPCV_cblas_sgemm, looked up by name in the libopencv.so
  // handle that LoadI3ipShare opened.
  gIPPShare_cblas_sgemm = reinterpret_cast<SgemmFn>(dlsym(g_i3ipShare.handle, "OPCV_cblas_sgemm"));
  // Each folder serves both as a detector's and as two CNN engines' root; the model paths are
  // format strings filled with the folder.
  std::string first = std::string(argv[1]) + "/engine2", second = std::string(argv[1]) + "/engine2_2";
  try {
    g_engine.detector1 = TDInit(first.data());
    g_engine.detector2 = TDInit(second.data());
    g_engine.script1 = VOMBCNN_Init(first.c_str(), "%s/model/model.txt");
    g_engine.rotation1 = VOMBCNN_Init(first.c_str(), "%s/model/rotate_model.txt");
    g_engine.script2 = VOMBCNN_Init(second.c_str(), "%s/model/model.txt");
    g_engine.rotation2 = VOMBCNN_Init(second.c_str(), "%s/model/rotate_model.txt");
  } catch (int code) {
    std::fprintf(stderr, "engines of %s do not load (%d)\n", argv[1], code);
    return 1;
  }
  // Only the detectors are checked here; the CNN engines are used as VOMBCNN_Init returned them.
  if (!g_engine.detector1 || !g_engine.detector2) return 1;
  g_out = std::fopen(argv[3], "wb");
  if (!g_out) return 1;
  std::ifstream list(argv[2]);
  std::string line;
  // g_page advances once per line, so error messages give g_page + 1 as the line number.
  for (g_page = 0; std::getline(list, line); ++g_page) {
    std::string path;
    std::vector<int> dpi;
    // A count of 1 takes the last word as the dpi and everything before it as the path, so blanks
    // inside the path survive.
    if (!dravn_model::ReadPageListLine(line, 1, &path, &dpi)) {
      std::fprintf(stderr, "%s:%d: not \"<pgm file> <dpi>\"\n", argv[2], g_page + 1);
      return 1;
    }
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    if (!ReadPgm(path, w, h, pixels)) {
      std::fprintf(stderr, "%s: not an 8-bit PGM\n", path.c_str());
      return 1;
    }
    AD_OUTPUT out{};
    // The stride is w because the PGM pixels are tightly packed; the output is discarded, since
    // the run matters only for the wrapped calls it makes.
    auto_orientation_Pavix_v2(&g_engine, pixels.data(), nullptr, w, h, w, dpi[0], out, nullptr, nullptr, 0);
  }
  // Closing flushes the last records before the engines are released.
  std::fclose(g_out);
  TDRelease(g_engine.detector1);
  TDRelease(g_engine.detector2);
  for (CnnEngine* e : {g_engine.script1, g_engine.rotation1, g_engine.script2, g_engine.rotation2}) VOMBCNN_Release(e);
  UnloadI3Helper();
  FreeI3ipShare();
  return 0;
}
