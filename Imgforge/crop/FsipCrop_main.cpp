// Single-page entries of the main crop engine: find the paper, deskew it
// and cut it out; cut out a given area; judge the paper's position.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "FsipCrop.h"
#include "FsipCrop_ph.h"
#include "I3ipDeskewCropping.h"

namespace fsipcrop {

// Stays -1 between calls. CropPage sets it from the crop layout's rectangle width just before
// ClipAndCut, and ClipAndCut, TuningGuard and the entries put it back to -1.
int32_t gnLayoutW = -1;
// The height half of the same pair: -1 unless CropPage has just filled it from
// layout->layoutCrop.sizeRectangle.y.
int32_t gnLayoutH = -1;
// Millisecond timings of the last entry's stages. Each public entry clears it first, Stage objects
// fill single fields, AIQC also hands it to GetDocPosAIQC, and FsipCrp_GetPrfmData copies it out.
_PRFMDATA gPrfmData;

namespace {
// While this is null, OutputDebugString drops its text.
LogSink gLogSink = nullptr;
}

// Passing null switches the debug output off again.
void SetDepthLogSink(LogSink sink) { gLogSink = sink; }

// Forwards one text to the sink, so the stage lines of WriteStageLines go wherever the caller set;
// it does nothing when no sink is set.
void OutputDebugString(const char* text) {
  if (gLogSink) gLogSink(text);
}

namespace {

// Used only by SpecifiedAreaCrop to turn the layout's skew from degrees into radians.
constexpr double kPi = 3.141592654;

// Milliseconds of one stage.
class Stage {
 public:
  // The clock starts when the Stage is built, so a Stage declared inside a brace block times just
  // that block, e.g. only the clipping in ClipAndCut.
  explicit Stage(uint32_t* field) : m_field(field), m_start(std::chrono::steady_clock::now()) {}
  // Writes the elapsed whole milliseconds into the field when the scope ends, also on an early
  // return or a throw. The field is always a member of the global gPrfmData, so it outlives the
  // Stage.
  ~Stage() {
    *m_field = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
  }

 private:
  uint32_t* m_field;
  std::chrono::steady_clock::time_point m_start;
};

// With weak set, the edge gradient drops from 4096 to 2560, guBGLvl from 0x4000 to 0x1800 and
// guBGLvlInv rises from 0xC000 to 0xE800. CropPage uses this for a second flatbed search after the
// first found no document.
void SetSearchLevels(bool weak) {
  gnEdgeGrad = weak ? 2560 : 4096;
  guBGLvl = weak ? 0x1800 : 0x4000;
  guBGLvlInv = weak ? 0xE800 : 0xC000;
}

// Puts the search levels and the per-call flags back whichever way the
// entry leaves.
struct TuningGuard {
  // Declared before the other locals of an entry, so it runs after Pages and the hole lists are
  // gone and leaves the next call with normal levels, cleared flags and no layout size.
  ~TuningGuard() {
    SetSearchLevels(false);
    gbFBFrameSearch = 0;
    gbExecTabProc = 0;
    gnLayoutW = gnLayoutH = -1;
  }
};

// Called at the start of CropPage, PunchHoleRemove, DupCrop and DupPunchHoleRemove. AIQC sets the
// same hardware and noise values by hand instead.
void SetCommonTuning() {
  gbFBFrameSearch = 0;
  gbHWEdgeDetection = 0;
  guBGLvlHW = 10240;
  gnVerticalNoiseW = 8;
  SetSearchLevels(false);
}

// Images and buffers of one call, freed whichever way the entry leaves.
struct Pages {
  // Starts as a header built from the caller's record. TakeInput may swap it for a header over
  // greyCopy.
  _P2IIMG input{};  // the caller's pixels, or the grey copy of a 1-bit page
  // Owned. It is freed early by ClipAndCut once the clip owns its own pixels, otherwise by the
  // destructor.
  uint8_t* greyCopy = nullptr;
  // Set when the input was converted to grey. CropImg is then told so, and CoverPage converts the
  // painted grey back into the caller's bits.
  bool mono = false;
  // The image the paper and hole searches run on; its pixels belong to this struct only while
  // workOwned is nonzero.
  _P2IIMG work{};
  int workOwned = 0;
  // The factor from input to work coordinates: ToInput divides by it and SpecifiedAreaCrop
  // multiplies by it.
  double scale = 1;
  // The length the averaging buffers were sized for: the work image's diagonal, or 0 when no
  // profile is sampled.
  int diag = 0;
  uint32_t* ave = nullptr;
  int32_t* grad = nullptr;
  // Either a view into input/greyCopy or its own allocation, as clippedOwned says.
  _P2IIMG clipped{};
  bool clippedOwned = false;

  // The grey copy goes last because a clip that is not owned may still point into it.
  ~Pages() {
    FreeBuffers();
    FreeClipped();
    free(greyCopy);
  }
  // A clip that is not owned is only forgotten, since its bytes belong to the input. Resetting
  // both fields makes a second call harmless.
  void FreeClipped() {
    if (clippedOwned) free(clipped.pImageData);
    clipped.pImageData = nullptr;
    clippedOwned = false;
  }
  // Called early by the entries to release analysis memory before cutting at full resolution. It
  // clears every pointer, so the later destructor call does no double free.
  void FreeBuffers() {
    FreeAveBuff(ave, grad);
    ave = nullptr;
    grad = nullptr;
    if (workOwned) free(work.pImageData);
    workOwned = 0;
    work.pImageData = nullptr;
  }
};

// Input record to a page the analysis can read: 1-bit pages become grey.
int TakeInput(const FSIP_S_IMAGEINFO_EX* in, Pages& pg) {
  // Without conversion the input header describes the caller's own pixels.
  FsipII2P2iII(in, &pg.input);
  // Anything below 100 dpi counts as low resolution for the later searches.
  gbLowReso = in->nXResolution < 100;
  // Only pixel type 0 is converted; every other type is analysed as it came.
  if (in->nPixelType != 0) return 0;
  Stage st(&gPrfmData.dwConv2BW);
  // The grey header keeps the input's size and resolution but has 8 bits and one byte per pixel
  // with no row padding.
  _P2IIMG grey = pg.input;
  grey.nBitsPerPixel = 8;
  grey.nBytesPerLine = grey.nWidth;
  // Computed in 64 bits so that a huge page is caught: 50000 x 50000 gives 2.5e9, above INT32_MAX,
  // and is reported as out of memory.
  const int64_t size = static_cast<int64_t>(grey.nWidth) * grey.nHeight;
  if (size > INT32_MAX) return FSIP_C_ERR_OUTOFMEMORY;
  grey.nImageSize = static_cast<int32_t>(size);
  pg.greyCopy = static_cast<uint8_t*>(calloc(static_cast<size_t>(size), 1));
  if (!pg.greyCopy) return FSIP_C_ERR_OUTOFMEMORY;
  grey.pImageData = pg.greyCopy;
  ConvBW2Gray(&pg.input, &grey);
  // From here on, every stage, cropping included, reads the grey page.
  pg.input = grey;
  pg.mono = true;
  return 0;
}

// Averaging buffers for the work image's diagonal, and gd1mm from it.
int PrepareBuffers(Pages& pg, int length) {
  // Pixels per millimetre of the work image, e.g. 200 dpi / 25.4 = 7.87. Later steps reset it to
  // the input's resolution before cutting.
  gd1mm = pg.work.nXResolution / 25.4;
  pg.diag = length;
  // The buffers are sized for 24-bit samples when the work image is colour.
  return AllcAveBuff(length, pg.work.nBitsPerPixel == 24, &pg.ave, &pg.grad) ? 0 : FSIP_C_ERR_OUTOFMEMORY;
}

// The input as an analysable page, its work image and the averaging
// buffers; `diagonal` false sizes the buffers for nothing.
int PreparePages(const FSIP_S_IMAGEINFO_EX* in, Pages& pg, bool diagonal) {
  // The order matters: the work image is made from the possibly converted input, and the buffers
  // from the work image.
  int rc = TakeInput(in, pg);
  if (rc) return rc;
  {
    Stage st(&gPrfmData.dwGetWorkImg);
    rc = GetImg4Anlz(&pg.input, &pg.work, &pg.scale, &pg.workOwned);
  }
  if (rc) return rc;
  // A length of 0 still calls AllcAveBuff, so entries that sample no profile keep the same
  // ownership path.
  return PrepareBuffers(pg, diagonal ? GetDiagonalLength(&pg.work) : 0);
}

// Lines of the work image to lines of the input.
void ToInput(_STRTLINE* lines, double scale) {
  // Only the intercept is divided, because one factor on both axes keeps every slope. For example,
  // with a scale of 0.25, a horizontal side at dB 100 on the work image lies at 400 on the input.
  for (int i = 0; i < 4; ++i) {
    if (lines[i].bVert)
      lines[i].dX /= scale;
    else
      lines[i].dB /= scale;
  }
}

// Called once per page, after cropping. Fields that nothing timed in this call print as 0, since
// each entry clears gPrfmData.
void WriteStageLines() {
  const _PRFMDATA& p = gPrfmData;
  OutputDebugString("\n\n");
  const struct {
    uint32_t v;
    const char* name;
  } rows[] = {{p.dwConv2BW, "dwConv2BW"},       {p.dwGetWorkImg, "dwGetWorkImg"},
              {p.dwGetEdges, "dwGetEdges"},     {p.dwGetSLs, "dwGetSLs"},
              {p.dwSetVrtlSLs, "dwSetVrtlSLs"}, {p.dwCheckTabs, "dwCheckTabs"},
              {p.dwDetectPHs, "dwDetectPHs"},   {p.dwClipOuterFrame, "dwClipOuterFrame"},
              {p.dwCoverPHs, "dwCoverPHs"},     {p.dwCropImg, "dwCropImg"}};
  char line[64];
  for (const auto& r : rows) {
    // Each line reads like "12 ms\t: dwGetSLs"; snprintf cuts anything past 63 characters.
    std::snprintf(line, sizeof line, "%u ms\t: %s\n", r.v, r.name);
    OutputDebugString(line);
  }
}

// Clips round the cutting set and cuts the page into the output; the stage
// lines are written whichever way it ends.
int ClipAndCut(Pages& pg, _STRTLINE* cut, bool exactOffsets, double skew, const FSIP_CRP_S_CRPALL* rec,
               FSIP_S_IMAGEINFO_EX* out, void* user, PHLidList* holes = nullptr, int holeMode = 0,
               int* cropResult = nullptr) {
  int rc;
  double offX = 0, offY = 0;
  {
    Stage st(&gPrfmData.dwClipOuterFrame);
    // The two branches differ only in the type of the offsets, which picks the double or the int
    // overload of ClipOuterFrameView.
    if (exactOffsets) {
      double dx = 0, dy = 0;
      // On success, CrrctSLs shifts the cutting sides by the clip's offset so they refer to the
      // clipped image.
      rc = ClipOuterFrameView(&pg.input, cut, &pg.clipped, &dx, &dy, &pg.clippedOwned);
      if (!rc) CrrctSLs(cut, dx, dy);
      // Kept so the holes, found on uncut coordinates, can be moved by the same offset below.
      offX = dx;
      offY = dy;
    } else {
      int dx = 0, dy = 0;
      rc = ClipOuterFrameView(&pg.input, cut, &pg.clipped, &dx, &dy, &pg.clippedOwned);
      if (!rc) CrrctSLs(cut, dx, dy);
      offX = dx;
      offY = dy;
    }
  }
  if (rc) return rc;
  // The grey copy goes now unless the clip still reads from it.
  if (pg.clippedOwned) {
    free(pg.greyCopy);
    pg.greyCopy = nullptr;
  }
  if (holes && !holes->empty()) {
    Stage st(&gPrfmData.dwCoverPHs);
    // Covering paints the clip: a clip that still shows the caller's pixels
    // is copied first, so that the input stays as it came.
    // Only the clip's own bytes of each shared row are copied.
    if (!pg.clippedOwned) {
      // The bytes of one row without the source stride's padding. For example, a 1000-pixel 24-bit
      // clip gives 3000 bytes a row, whatever nBytesPerLine was.
      const size_t row = static_cast<size_t>(pg.clipped.nWidth) * (pg.clipped.nBitsPerPixel / 8);
      const size_t size = row * pg.clipped.nHeight;
      // A zero size still asks for one byte, so an empty clip is not mistaken for a failed
      // allocation.
      auto* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
      if (!copy) return FSIP_C_ERR_OUTOFMEMORY;
      for (int r = 0; r < pg.clipped.nHeight; ++r)
        memcpy(copy + r * row, pg.clipped.pImageData + static_cast<size_t>(r) * pg.clipped.nBytesPerLine, row);
      pg.clipped.pImageData = copy;
      pg.clipped.nBytesPerLine = static_cast<int32_t>(row);
      pg.clipped.nImageSize = static_cast<int32_t>(size);
      pg.clippedOwned = true;
    }
    // Hole positions are scaled from the work image to the input and shifted by the clip offset,
    // rounded half away from zero.
    AdjustPHLid(holes, pg.scale, static_cast<int>(RoundHalfAway(offX)), static_cast<int>(RoundHalfAway(offY)));
    CoverPHs(&pg.clipped, holes, rec->dwHoleRemoveType, holeMode, nullptr);
  }
  {
    Stage st(&gPrfmData.dwCropImg);
    rc = CropImg(&pg.clipped, cut, skew, pg.mono ? 1 : 0, rec, out, user);
  }
  // The raw CropImg code, before it is folded into the entry's code; DupCrop uses it to tell a
  // CropImg -1 apart.
  if (cropResult) *cropResult = rc;
  // Cleared right after cropping, so the layout size serves this page only.
  gnLayoutW = gnLayoutH = -1;
  pg.FreeClipped();
  WriteStageLines();
  // Every nonzero CropImg code maps to the one unexpected-error code.
  return rc ? FSIP_C_ERR_UNEXPECTED_ERROR : 0;
}

// FsipCrp_CropAll and FsipCrp_CropAll2: `offsets` null for the first.
int CropPage(const FSIP_S_IMAGEINFO_EX* in, FSIP_CRP_S_CRPALL* rec, const FSIP_CRP_S_OFFSET_VALUE* offsets,
             FSIP_S_IMAGEINFO_EX* out, FSIP_CRP_S_DUAL_LAYOUT* layout, void* user, int* tabResult) {
  TuningGuard guard;
  SetCommonTuning();
  // A zero bADF marks a flatbed scan; flatbed pages get their search width and ignored length from
  // LoadFbParam.
  const bool flatbed = rec->bADF == 0;
  if (flatbed) {
    // The record is packed: its fields are copied, not pointed at.
    uint16_t width = rec->wFBCropSearchWidth, ignore = rec->wFBCropIgnoreLength;
    LoadFbParam(nullptr, &width, &ignore);
    rec->wFBCropSearchWidth = width;
    rec->wFBCropIgnoreLength = ignore;
  } else {
    // Sheet-fed pages use a fixed grey zone of 1.0.
    gdblGrayZone = 1.0;
  }
  // A false return from Initialize is reported as out of memory.
  if (!Initialize()) return FSIP_C_ERR_OUTOFMEMORY;

  Pages pg;
  int rc = PreparePages(in, pg, true);
  if (rc) return rc;
  // Pixel flavour 1 marks an inverted page for the tone table built next.
  gbInv = in->nPixelFlavor == 1;
  MakeLUT4InvXf(rec->byTransferDataType, rec->pbySendData);

  // Kept because a flatbed search hides the page's bottom rows and the height is restored after
  // the search.
  const int fullHeight = pg.work.nHeight;
  if (flatbed) {
    // The ignored length is multiplied by dpi/254, i.e. taken in tenths of a millimetre. For
    // example, 150 dpi and 100 give 59 rows; max keeps at least one row.
    const int cutRows = static_cast<int>(static_cast<double>(pg.work.nXResolution) * rec->wFBCropIgnoreLength / 254);
    pg.work.nHeight = std::max(1, pg.work.nHeight - cutRows);
    // The search width is turned into pixels the same way.
    gdblGrayZone = static_cast<double>(pg.work.nXResolution) * rec->wFBCropSearchWidth / 254;
  }
  _STRTLINE main[4] = {}, tab[4] = {};
  double skew = 0;
  int found = 0;
  rc = GetDocPos(&pg.work, rec->bADF, pg.ave, pg.grad, pg.diag, main, &skew, &found, nullptr, nullptr);
  // Only a flatbed page that showed no document gets the second, weaker search. Any other error,
  // or a second failure, ends the call.
  if (rc == kNoDocument && flatbed) {
    SetSearchLevels(true);
    rc = GetDocPos(&pg.work, rec->bADF, pg.ave, pg.grad, pg.diag, main, &skew, &found, nullptr, nullptr);
  }
  if (rc) return FSIP_C_ERR_UNEXPECTED_ERROR;
  pg.work.nHeight = fullHeight;

  // Bit 1 of dwFuncFlag asks for tab handling; bit 2, further down, asks for holes.
  const bool tabs = rec->dwFuncFlag & 1;
  int tabRes = 0;
  // True when the tab set, not the main set, becomes the cutting set.
  bool tabCuts;
  {
    Stage st(&gPrfmData.dwCheckTabs);
    // The tab set starts as a copy of the main sides and the tab search then moves it.
    std::copy(main, main + 4, tab);
    _CHKTABPRM prm;
    SetChkTabPrm(pg.ave, pg.grad, pg.diag, main, tab, &prm);
    bool searched = false;
    // The flag is raised only around the tab search and cleared right after.
    gbExecTabProc = 1;
    // CropAll: the tab search runs when tabs are asked for or when fewer than four real sides were
    // found, and the cut follows its result.
    if (!offsets) {
      if (tabs || found < 4) {
        tabRes = CheckTabs(&pg.work, &prm);
        searched = true;
        if (tabs && tabResult) *tabResult = tabRes;
      }
      tabCuts = tabRes != 0;
    } else {
      // CropAll2: missing sides come from MoveAUXLines. With tabs asked for, a second pass on a
      // scratch copy replaces the tab set only when it succeeds.
      if (found < 4) {
        tabRes = MoveAUXLines(&pg.work, &prm, found, tabs ? 1 : 0);
        if (tabs) {
          _STRTLINE scratch[4];
          std::copy(main, main + 4, scratch);
          _CHKTABPRM prm2;
          SetChkTabPrm(pg.ave, pg.grad, pg.diag, main, scratch, &prm2);
          if (MoveAUXLines(&pg.work, &prm2, found, 1)) {
            std::copy(scratch, scratch + 4, tab);
            tabRes = 1;
          }
        }
        searched = true;
      } else if (tabs) {
        tabRes = CheckTabs(&pg.work, &prm);
      }
      if (tabs && tabResult) *tabResult = tabRes;
      // With offsets, the tab set cuts whenever tabs were asked for, whatever the search returned.
      tabCuts = tabs;
    }
    gbExecTabProc = 0;
    // Entries from `found` on were not real edges and are completed from the tab set; the first
    // `found` stay as detected.
    if (searched)
      for (int i = found; i < 4; ++i) main[i] = tab[i];
  }
  // Holes are searched with normal levels even after a weak flatbed retry.
  SetSearchLevels(false);
  gbFBFrameSearch = 0;
  PHLidList holes;
  if (rec->dwFuncFlag & 2) {
    Stage st(&gPrfmData.dwDetectPHs);
    rc = DetectPHs(&pg.work, main, pg.ave, pg.grad, pg.diag, &holes, 0, true);
    if (rc) return rc;
  }
  // The buffers are no longer needed, and they go before cutting at full resolution.
  pg.FreeBuffers();

  // The sides are now in input pixels, so millimetre distances use the input's resolution.
  gd1mm = in->nXResolution / 25.4;
  ToInput(main, pg.scale);
  if (tabCuts) ToInput(tab, pg.scale);
  _STRTLINE* cut = tabCuts ? tab : main;
  if (!MakeRect(cut)) return FSIP_C_ERR_UNEXPECTED_ERROR;
  // When the tab set does not cut, `cut` is `main`, so `body` copies sides that are already a
  // rectangle.
  _STRTLINE body[4];
  std::copy(main, main + 4, body);
  if (tabCuts && !MakeRect(body)) return FSIP_C_ERR_UNEXPECTED_ERROR;
  // CropAll2 moves the sides by its caller's offsets; CropAll uses the default move.
  if (offsets) {
    MoveSLs4FHK(body, in->nXResolution, *offsets);
    if (tabCuts) MoveSLs4FHK(cut, in->nXResolution, *offsets);
  } else {
    MoveSLs4FHK(body, in->nXResolution);
    if (tabCuts) MoveSLs4FHK(cut, in->nXResolution);
  }
  // Without tabs only `body` was moved, so the cutting set takes its moved sides.
  if (!tabCuts) std::copy(body, body + 4, cut);
  // The hole-removal layout describes the body and the crop layout describes the cut; the crop
  // size is also left in gnLayoutW/H for the cut.
  if (layout) {
    if (!GetFsipPaperLayout(body, skew, &layout->layoutHoleRemove) ||
        !GetFsipPaperLayout(cut, skew, &layout->layoutCrop))
      return FSIP_C_ERR_UNEXPECTED_ERROR;
    gnLayoutW = layout->layoutCrop.sizeRectangle.x;
    gnLayoutH = layout->layoutCrop.sizeRectangle.y;
  }
  // Exact offsets: the clip's offsets stay fractional, since these sides came from the search.
  return ClipAndCut(pg, cut, true, skew, rec, out, user, &holes);
}

// Both catches turn an exception into an error code. The locals of f unwind first, so TuningGuard
// and Pages still run before the scan buffers are released.
template <class F>
int Guarded(F f) {
  // Work buffers live within one call, whichever way it ends.
  struct Release {
    ~Release() { ReleaseScanBuffers(); }
  } release;
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return FSIP_C_ERR_OUTOFMEMORY;
  } catch (...) {
    return FSIP_C_ERR_UNEXPECTED_ERROR;
  }
}

}  // namespace

int CropAll(const FSIP_S_IMAGEINFO_EX* in, FSIP_CRP_S_CRPALL* rec, FSIP_S_IMAGEINFO_EX* out,
            FSIP_CRP_S_DUAL_LAYOUT* layout, void* user, int* tabResult) {
  // Cleared before the parameter check, so a rejected call reports zero timings.
  gPrfmData = {};
  if (tabResult) *tabResult = 0;
  if (checkParamCropAll(in, rec, out)) return FSIP_C_ERR_PARAMETER;
  // No offsets: CropPage follows the CropAll rules.
  return Guarded([&] { return CropPage(in, rec, nullptr, out, layout, user, tabResult); });
}

int CropAll2(const FSIP_S_IMAGEINFO_EX* in, FSIP_CRP_S_CRPALL2* rec, FSIP_S_IMAGEINFO_EX* out,
             FSIP_CRP_S_DUAL_LAYOUT* layout, void* user, int* tabResult) {
  gPrfmData = {};
  if (tabResult) *tabResult = 0;
  if (checkParamCropAll2(in, rec, out)) return FSIP_C_ERR_PARAMETER;
  // The embedded record and its offsets make CropPage follow the CropAll2 rules.
  return Guarded([&] { return CropPage(in, &rec->crpAll, &rec->offset, out, layout, user, tabResult); });
}

int SpecifiedAreaCrop(const FSIP_S_IMAGEINFO_EX* in, FSIP_CRP_S_SPECIFIEDAREA_CRP* rec, FSIP_S_IMAGEINFO_EX* out,
                      void* user) {
  gPrfmData = {};
  gnLayoutW = gnLayoutH = -1;
  if (checkParamSpecifiedAreaCrop(in, rec, out)) return FSIP_C_ERR_PARAMETER;
  return Guarded([&]() -> int {
    TuningGuard guard;
    Pages pg;
    // The hole search samples profiles on the work image: its buffers need
    // the work image's diagonal, not nothing.
    const bool findHoles = (rec->crpAll.dwFuncFlag & 2) != 0;
    // Without a hole search the buffers are sized for a length of 0.
    int rc = PreparePages(in, pg, findHoles);
    if (rc) return rc;
    gbInv = in->nPixelFlavor == 1;
    MakeLUT4InvXf(rec->crpAll.byTransferDataType, rec->crpAll.pbySendData);
    // Builds the four sides from the layout's corners in the order top, left, bottom, right. Each
    // y is negated to the y-up system the sides use.
    auto sides = [](const FSIP_CRP_S_PAPER_LAYOUT& l, _STRTLINE* s) {
      auto up = [](FSIP_S_POINT p) { return tagPOINT{p.x, -p.y}; };
      const auto& c = l.cornerPts;
      GetSLfm2Pts(up(c.ptLT), up(c.ptRT), &s[0]);
      GetSLfm2Pts(up(c.ptLT), up(c.ptLB), &s[1]);
      GetSLfm2Pts(up(c.ptLB), up(c.ptRB), &s[2]);
      GetSLfm2Pts(up(c.ptRB), up(c.ptRT), &s[3]);
    };
    _STRTLINE holeSet[4], cropSet[4];
    sides(rec->layout.layoutHoleRemove, holeSet);
    sides(rec->layout.layoutCrop, cropSet);
    PHLidList holes;
    if (findHoles) {
      Stage st(&gPrfmData.dwDetectPHs);
      _STRTLINE work[4];
      std::copy(holeSet, holeSet + 4, work);
      // The inverse of ToInput: input intercepts are multiplied by the scale to fall on the work
      // image.
      for (_STRTLINE& l : work) (l.bVert ? l.dX : l.dB) *= pg.scale;
      rc = DetectPHs(&pg.work, work, pg.ave, pg.grad, pg.diag, &holes, 0, true);
      if (rc) return rc;
    }
    pg.FreeBuffers();
    gd1mm = in->nXResolution / 25.4;
    // Bit 1 cuts along the crop layout; otherwise the hole-removal layout cuts.
    _STRTLINE* cut = (rec->crpAll.dwFuncFlag & 1) ? cropSet : holeSet;
    if (!MakeRect(cut)) return FSIP_C_ERR_UNEXPECTED_ERROR;
    MoveSLs4FHK(holeSet, in->nXResolution);
    // For example, a layout skew of 1.5 degrees becomes 0.02618 radians.
    const double skew = rec->layout.layoutCrop.dSkew * kPi / 180;
    // Integer offsets: the clip is placed on whole pixels.
    return ClipAndCut(pg, cut, false, skew, &rec->crpAll, out, user, &holes);
  });
}

// Answers 0 for a page judged whole, FSIP_CRP_C_FOLDED_OR_PARTIAL when no paper, fewer than four
// sides or a fold is found, and an error code otherwise.
int AIQC(const FSIP_S_IMAGEINFO_EX* in, const FSIP_CRP_S_AIQC* rec) {
  gPrfmData = {};
  if (checkParamAIQC(in, rec)) return FSIP_C_ERR_PARAMETER;
  return Guarded([&]() -> int {
    TuningGuard guard;
    gdblGrayZone = 1.0;
    gbHWEdgeDetection = 0;
    guBGLvlHW = 10240;
    gnVerticalNoiseW = 8;
    if (!Initialize()) return static_cast<int>(FSIP_C_ERR_OUTOFMEMORY);
    Pages pg;
    int rc = TakeInput(in, pg);
    if (rc) return rc;
    gbInv = in->nPixelFlavor == 1;
    MakeLUT4InvXf(rec->byTransferDataType, rec->pbySendData);
    // The work image comes from GetImg4Anlz4Krnk rather than GetImg4Anlz, and the buffers are
    // sized from its diagonal.
    rc = GetImg4Anlz4Krnk(&pg.input, &pg.work, &pg.scale, &pg.workOwned);
    if (rc) return rc;
    rc = PrepareBuffers(pg, GetDiagonalLength(&pg.work));
    if (rc) return rc;
    _STRTLINE lines[4] = {};
    double skew = 0;
    int found = 0;
    PointList points;
    // The paper is always searched as sheet-fed, and the edge points are collected for the fold
    // test.
    rc = GetDocPosAIQC(&pg.work, 1, pg.ave, pg.grad, pg.diag, lines, &skew, &found, &points, &gPrfmData);
    pg.FreeBuffers();
    // No document is not an error here; it answers the folded-or-partial code below.
    if (rc && rc != kNoDocument) return static_cast<int>(FSIP_C_ERR_UNEXPECTED_ERROR);
    if (rc == kNoDocument || found < 4) return static_cast<int>(FSIP_CRP_C_FOLDED_OR_PARTIAL);
    return IsFoldedDoc(lines, points, pg.work.nXResolution) ? static_cast<int>(FSIP_CRP_C_FOLDED_OR_PARTIAL) : 0;
  });
}

// ---- punch-hole removal entries ----

namespace {

// The work image's borders as the four sides, y-up.
void BorderSides(const _P2IIMG& img, _STRTLINE* s) {
  // The work image's edges, with y pointing up: s[0] the vertical x = 0, s[1] the horizontal y =
  // -(h-1), s[2] the vertical x = w-1, s[3] the horizontal y = 0. For an 800 x 600 image these are
  // x = 0, y = -599, x = 799 and y = 0.
  s[0] = {0, 0, 1, 0};
  s[1] = {0, -static_cast<double>(img.nHeight - 1), 0, 0};
  s[2] = {0, 0, 1, static_cast<double>(img.nWidth - 1)};
  s[3] = {0, 0, 0, 0};
}

// The paper's four sides on the work image, completed from the tab set
// when fewer came from real edges; `found` tells how many were real.
int FindSides(Pages& pg, int adf, _STRTLINE* sides, int* found) {
  _STRTLINE tab[4] = {};
  double skew = 0;
  *found = 0;
  // On a search error the sides are left as GetDocPos left them and the code is passed on.
  const int rc = GetDocPos(&pg.work, adf, pg.ave, pg.grad, pg.diag, sides, &skew, found, nullptr, nullptr);
  if (rc) return rc;
  if (*found < 4) {
    std::copy(sides, sides + 4, tab);
    _CHKTABPRM prm;
    SetChkTabPrm(pg.ave, pg.grad, pg.diag, sides, tab, &prm);
    gbExecTabProc = 1;
    // Its result is not used: the call serves only to fill the tab set from which the missing
    // sides come.
    CheckTabs(&pg.work, &prm);
    gbExecTabProc = 0;
    for (int i = *found; i < 4; ++i) sides[i] = tab[i];
  }
  return 0;
}

// Holes found on the work image painted into the page (its grey copy for
// a 1-bit page, converted back afterwards).
void CoverPage(Pages& pg, const FSIP_S_IMAGEINFO_EX* in, PHLidList* holes, double scale, uint32_t fill, int mode,
               int* result) {
  {
    Stage st(&gPrfmData.dwCoverPHs);
    // Zero offsets, because the page painted here was never clipped.
    AdjustPHLid(holes, scale, 0, 0);
    // Paints the page in place: the caller's own pixels, or the grey copy of a 1-bit page.
    CoverPHs(&pg.input, holes, fill, mode, result);
  }
  if (pg.mono) {
    _P2IIMG bits;
    FsipII2P2iII(in, &bits);
    // A fresh header from the caller's record makes the conversion write straight into the
    // caller's 1-bit buffer.
    ConvGray2BW(&pg.input, &bits);
  }
}

}  // namespace

int PunchHoleRemove(FSIP_S_IMAGEINFO_EX* in, FSIP_CRP_S_PHRMV* rec, int* holeResult) {
  gPrfmData = {};
  gnLayoutW = gnLayoutH = -1;
  if (checkParamHoleRemove(in, rec)) return FSIP_C_ERR_PARAMETER;
  return Guarded([&]() -> int {
    TuningGuard guard;
    SetCommonTuning();
    const bool flatbed = rec->bADF == 0;
    if (flatbed) {
      uint16_t width = rec->wFBCropSearchWidth, ignore = rec->wFBCropIgnoreLength;
      LoadFbParam(nullptr, &width, &ignore);
      rec->wFBCropSearchWidth = width;
      rec->wFBCropIgnoreLength = ignore;
    } else {
      gdblGrayZone = 1.0;
    }
    // The paper is searched only with bOVS set; otherwise the image borders serve as sides and
    // Initialize is skipped.
    if (rec->bOVS && !Initialize()) return static_cast<int>(FSIP_C_ERR_OUTOFMEMORY);
    Pages pg;
    int rc = PreparePages(in, pg, true);
    if (rc) return rc;
    gbInv = in->nPixelFlavor == 1;
    MakeLUT4InvXf(rec->byTransferDataType, rec->pbySendData);
    _STRTLINE sides[4];
    if (rec->bOVS) {
      const int fullHeight = pg.work.nHeight;
      if (flatbed) {
        const int cut = static_cast<int>(static_cast<double>(pg.work.nXResolution) * rec->wFBCropIgnoreLength / 254);
        pg.work.nHeight = std::max(1, pg.work.nHeight - cut);
        gdblGrayZone = static_cast<double>(pg.work.nXResolution) * rec->wFBCropSearchWidth / 254;
      }
      int found = 0;
      rc = FindSides(pg, rec->bADF, sides, &found);
      // Restored before the error check, so the hole search sees the full height.
      pg.work.nHeight = fullHeight;
      if (rc) return rc;
    } else {
      BorderSides(pg.work, sides);
    }
    // 0x100 is added to the caller's mode for this entry; DupCropAll2 adds 0x200 instead.
    const int mode = rec->nPHMode | 0x100;
    const bool keepAll = (rec->nPHMode & 0xF) == 1;
    PHLidList holes;
    {
      Stage st(&gPrfmData.dwDetectPHs);
      // Saved so that a flatbed hole search without keep-all can run with a zero grey zone and
      // still give it back.
      const double zone = gdblGrayZone;
      if (flatbed && !keepAll) gdblGrayZone = 0;
      rc = DetectPHs(&pg.work, sides, pg.ave, pg.grad, pg.diag, &holes, mode, rec->bADF != 0);
      gdblGrayZone = zone;
      if (rc) return rc;
    }
    LimitPHs(&pg.work, &holes, keepAll);
    const double scale = pg.scale;
    pg.FreeBuffers();
    gd1mm = in->nXResolution / 25.4;
    // With no holes, the answer is 2 and the page stays untouched.
    if (holes.empty()) {
      if (holeResult) *holeResult = 2;
      return 0;
    }
    CoverPage(pg, in, &holes, scale, rec->dwHoleRemoveType, mode, holeResult);
    return 0;
  });
}

// ---- duplex entries ----

namespace {

// The margins variant analyses the deskew-and-crop engine's image of the
// face in place of the work image.
int PrepareAnalysisImage(Pages& pg) {
  // Replaces the work image with the engine's analysis image. The averaging buffers were already
  // sized from the previous work image.
  _P2IIMG res{};
  const int rc = ModifyImageForAnalysisFsip(&pg.work, &res);
  if (rc) return rc;
  // The previous work image is freed only if it was owned; the new one is always owned.
  if (pg.workOwned) free(pg.work.pImageData);
  pg.work = res;
  pg.workOwned = 1;
  return 0;
}

// Set once the gap values are loaded; from then on they stay for the life of the process.
int32_t gbLoadGaps = 0;

void LoadGapsOnce() {
  if (gbLoadGaps) return;
  // The loaded gaps go into globals shared by both faces of every later duplex call.
  LoadDupGaps(nullptr, &gnShdwAGapX, &gnShdwAGapY, &gnShdwBGapX, &gnShdwBGapY);
  LoadDupGapSliceParam(nullptr, &gnDupCrpGapSliceX, &gnDupCrpGapSliceY, &gnDupCrpBigRhGap, &gnDupCrpBigThGap);
  gbLoadGaps = 1;
}

// One face of a duplex sheet.
struct Face {
  // Each face has its own images and buffers, so both can stay alive until the holes are
  // reconciled.
  Pages pg;
  _STRTLINE rect[4] = {};  // the sides, a rectangle; the pairing may replace them
  _STRTLINE own[4] = {};   // the face's own sides before the pairing
  _STRTLINE tab[4] = {};
  // 0 until the face's paper is found, then 4. PairFaces replaces it with the count the pairing
  // reports.
  int sides = 0;
  // `holes` gets the hole list used for covering; with paired faces, `free` gets the free search's
  // list.
  PHLidList holes, free;
};

// The inversion flag and tone table are global, so each loop over the faces calls this before
// working on a face.
void SetTone(const FSIP_S_IMAGEINFO_EX& in, uint8_t type, const unsigned char* block) {
  gbInv = in.nPixelFlavor == 1;
  MakeLUT4InvXf(type, block);
}

// Searches a face's paper; a face whose paper is not found keeps 0 sides.
void SearchFace(Face& f, int adf) {
  // Millimetres are measured on this face's work image.
  gd1mm = f.pg.work.nXResolution / 25.4;
  int found = 0;
  // If the search fails, or its sides form no rectangle, `sides` stays 0 and later steps skip this
  // face.
  if (FindSides(f.pg, adf, f.rect, &found)) return;
  if (!MakeRect(f.rect)) return;
  f.sides = 4;
}

// Lets the two faces' sides be judged together: true when paired.
bool PairFaces(Face* f) {
  _HOUGHRSLT a, b;
  // Each face is packed into a Hough result with its side count; GetBestSLs may then change the
  // counts, which are read back from nSL.
  SetHoughRslt(f[0].rect, nullptr, nullptr, nullptr, f[0].sides, &a);
  SetHoughRslt(f[1].rect, nullptr, nullptr, nullptr, f[1].sides, &b);
  const bool paired = GetBestSLs(&f[0].pg.work, &a, &f[1].pg.work, &b) != 0;
  f[0].sides = a.nSL;
  f[1].sides = b.nSL;
  return paired;
}

// Both faces' holes, reconciled when the faces are paired.
void FindFaceHoles(Face* f, bool paired, const bool* wanted, int mode, bool adf) {
  for (int s = 0; s < 2; ++s) {
    Face& x = f[s];
    x.holes.clear();
    x.free.clear();
    // Faces not asked for holes, or without paper, keep empty lists.
    if (!wanted[s] || x.sides == 0) continue;
    // Resolution-dependent globals follow the face being searched.
    gbLowReso = x.pg.work.nXResolution < 100;
    gd1mm = x.pg.work.nXResolution / 25.4;
    if (paired) {
      // The pattern search walks the free search's lines: it starts where
      // that one first met candidates and reads back the profiles it took.
      PHSideStarts met;
      PHLineCache lines;
      HidePHsFrom(&x.pg.work, x.rect, x.pg.ave, x.pg.grad, x.pg.diag, 0, 0, &x.free, 0, mode, adf, nullptr, &met,
                  &lines);
      lines.record = false;
      HidePHsFrom(&x.pg.work, x.rect, x.pg.ave, x.pg.grad, x.pg.diag, 0, 1, &x.holes, 0, mode, adf, &met, nullptr,
                  &lines);
    } else {
      // Unpaired faces search along their own sides from before the pairing.
      DetectPHs(&x.pg.work, x.own, x.pg.ave, x.pg.grad, x.pg.diag, &x.holes, mode, adf);
    }
  }
  // Holes are reconciled across the sheet only when the faces are paired and both are asked for
  // holes.
  if (paired && wanted[0] && wanted[1])
    GetBestPHs(&f[0].pg.work, &f[0].holes, &f[0].free, &f[1].pg.work, &f[1].holes, &f[1].free);
}

// A requested face that was not produced answers -1; any other failure of
// a produced face -5.
int DupResult(const int* res, const bool* requested) {
  // Out of memory on any requested face wins over other failures. For example, {kNoDocument, out
  // of memory} answers out of memory, and {kNoDocument, 0} answers unexpected error.
  for (int s = 0; s < 2; ++s)
    if (requested[s] && res[s] == FSIP_C_ERR_OUTOFMEMORY) return FSIP_C_ERR_OUTOFMEMORY;
  for (int s = 0; s < 2; ++s)
    if (requested[s] && res[s] != 0) return FSIP_C_ERR_UNEXPECTED_ERROR;
  return 0;
}

int DupCrop(FSIP_S_IMAGEINFO_EX* in, FSIP_CRP_S_CRPALL* const* half, const FSIP_CRP_S_OFFSET_VALUE* const* offsets,
            uint32_t reqSide, FSIP_S_IMAGEINFO_EX* out, void* user, int* tabCount, int mode, bool analysis) {
  TuningGuard guard;
  SetCommonTuning();
  // The gaps are loaded on the first duplex call only.
  LoadGapsOnce();
  if (!Initialize()) return FSIP_C_ERR_OUTOFMEMORY;
  Face f[2];
  for (int s = 0; s < 2; ++s) {
    SetTone(in[s], half[s]->byTransferDataType, half[s]->pbySendData);
    gdblGrayZone = 1.0;
    // Each face gets its own work image and diagonal-sized buffers.
    int rc = PreparePages(&in[s], f[s].pg, true);
    if (rc) return rc;
    if (analysis) {
      rc = PrepareAnalysisImage(f[s].pg);
      if (rc) return rc;
    }
    SearchFace(f[s], half[s]->bADF);
    // On the analysis path, a face with tabs asked for that measures as a long page gets its
    // rectangle from GetBestRect. Its count is added to tabCount.
    if (analysis && f[s].sides == 4 && (half[s]->dwFuncFlag & 1) &&
        IsLongPage(f[s].rect, f[s].pg.work.nXResolution, IsA3Scanner(half[s]->szScanner))) {
      std::copy(f[s].rect, f[s].rect + 4, f[s].tab);
      _CHKTABPRM prm;
      SetChkTabPrm(f[s].pg.ave, f[s].pg.grad, f[s].pg.diag, f[s].rect, f[s].tab, &prm);
      const int r = GetBestRect(&f[s].pg.work, f[s].rect, &prm);
      if (tabCount) *tabCount += r;
    }
    // Saved before the pairing so that unpaired hole searches follow the face's own sides.
    std::copy(f[s].rect, f[s].rect + 4, f[s].own);
  }
  // The call fails only when neither face showed paper.
  if (f[0].sides == 0 && f[1].sides == 0) return FSIP_C_ERR_UNEXPECTED_ERROR;
  const bool paired = PairFaces(f);
  const bool holesWanted[2] = {(half[0]->dwFuncFlag & 2) != 0, (half[1]->dwFuncFlag & 2) != 0};
  for (int s = 0; s < 2; ++s) {
    Face& x = f[s];
    if (x.sides == 0) continue;
    SetTone(in[s], half[s]->byTransferDataType, half[s]->pbySendData);
    // The tab set starts as the paired rectangle, so it is the cut even when no tab search runs.
    std::copy(x.rect, x.rect + 4, x.tab);
    if (half[s]->dwFuncFlag & 1) {
      _CHKTABPRM prm;
      SetChkTabPrm(x.pg.ave, x.pg.grad, x.pg.diag, x.rect, x.tab, &prm);
      gbExecTabProc = 1;
      const int r = CheckTabs(&x.pg.work, &prm);
      gbExecTabProc = 0;
      if (tabCount) *tabCount += r;
    }
  }
  {
    Stage st(&gPrfmData.dwDetectPHs);
    // The analysis path passes the front face's bADF; the other path always searches holes as
    // sheet-fed.
    FindFaceHoles(f, paired, holesWanted, mode, analysis ? half[0]->bADF != 0 : true);
  }
  // nReqSide 0 asks for the front only, 1 for the back only, and any other value for both.
  const bool requested[2] = {reqSide != 1, reqSide != 0};
  int res[2] = {0, 0};
  for (int s = 0; s < 2; ++s) {
    Face& x = f[s];
    // Read before FreeBuffers.
    const double scale = x.pg.scale;
    x.pg.FreeBuffers();
    if (!requested[s]) continue;
    // A requested face without paper answers kNoDocument, which DupResult turns into an unexpected
    // error.
    if (x.sides == 0) {
      res[s] = kNoDocument;
      continue;
    }
    SetTone(in[s], half[s]->byTransferDataType, half[s]->pbySendData);
    gd1mm = in[s].nXResolution / 25.4;
    double skew = 0;
    // The deskew angle comes from the rectangle's first side.
    GetDskwAngle(x.rect[0], &skew);
    ToInput(x.rect, scale);
    ToInput(x.tab, scale);
    if (offsets) {
      MoveSLs4FHK(x.rect, in[s].nXResolution, *offsets[s]);
      MoveSLs4FHK(x.tab, in[s].nXResolution, *offsets[s]);
      LimitPHs(&x.pg.work, &x.holes, (mode & 0xF) == 1);
    } else {
      MoveSLs4FHK(x.rect, in[s].nXResolution);
      MoveSLs4FHK(x.tab, in[s].nXResolution);
    }
    // INT32_MIN marks that CropImg never ran, so ClipAndCut's own code stands; otherwise CropImg's
    // raw code is kept.
    int cropRc = INT32_MIN;
    const int rc = ClipAndCut(x.pg, x.tab, false, skew, half[s], &out[s], user, &x.holes, mode, &cropRc);
    res[s] = cropRc == INT32_MIN ? rc : cropRc;
    // A CropImg -1 ends the loop, so a remaining face is not cut.
    if (cropRc == -1) {
      res[s] = FSIP_C_ERR_OUTOFMEMORY;
      break;
    }
  }
  return DupResult(res, requested);
}

}  // namespace

bool IsLongPage(const _STRTLINE* sides, int dpi, bool a3) {
  // Allows 3 % over 17 inches for A3 scanners and over 14 inches otherwise, in pixels. For
  // example, at 200 dpi without A3: trunc(14 x 200 x 1.03) = 2884.
  const double L = std::trunc((a3 ? 17 : 14) * dpi * 1.03);
  _STRTLINE s[4];
  OrderPageSides(sides, s);
  auto d = [&](int i) { return GetDistance(tagPOINT{0, 0}, s[i]); };
  // Long when either pair of opposite sides, ordered first, lies more than L apart, measured as a
  // difference of distances from the origin.
  return std::fabs(d(0) - d(2)) > L || std::fabs(d(1) - d(3)) > L;
}

bool IsA3Scanner(const char* name) {
  // No family of the device tables is marked as taking A3 sheets: the list
  // of series prefixes is empty until one is.
  static const char* const kA3Series[] = {nullptr};
  if (!name) return false;
  // Null entries are skipped, so a list holding only null finds no match.
  for (const char* p : kA3Series)
    if (p && std::strstr(name, p)) return true;
  return false;
}

int DupCropAll(FSIP_S_IMAGEINFO_EX* in, _FSIP_CRP_S_DUPCRPALL* rec, FSIP_S_IMAGEINFO_EX* out, void* user,
               int* tabCount) {
  gPrfmData = {};
  if (tabCount) *tabCount = 0;
  gnLayoutW = gnLayoutH = -1;
  if (checkParamDupCropAll(in, rec, out)) return FSIP_C_ERR_PARAMETER;
  return Guarded([&]() -> int {
    FSIP_CRP_S_CRPALL* half[2] = {&rec->crpAll[0], &rec->crpAll[1]};
    // Mode 0, no offsets and no analysis image: the plain duplex crop.
    return DupCrop(in, half, nullptr, rec->nReqSide, out, user, tabCount, 0, false);
  });
}

int ModifyImageForAnalysisFsip(const _P2IIMG* face, _P2IIMG* result) {
  I3ipImageInfo in{};
  in.Size = sizeof in;
  in.DataType = 0;
  in.Bpp = static_cast<uint8_t>(face->nBitsPerPixel);
  in.Boundary = 1;
  in.Dpi = static_cast<uint16_t>(face->nXResolution);
  in.Width = static_cast<uint32_t>(face->nWidth);
  in.Height = static_cast<uint32_t>(face->nHeight);
  in.Bpl = static_cast<uint32_t>(face->nBytesPerLine);
  // Bytes of all rows at the face's stride.
  in.DataSize = in.Bpl * in.Height;
  in.Data = face->pImageData;
  I3ipImageInfo out{};
  const int rc = i3ipdc::ModifyImageForAnalysis(&in, true, &out);
  // The engine's out-of-memory code keeps its meaning; every other failure becomes an unexpected
  // error.
  if (rc == i3ipdc::kNoMemory) return FSIP_C_ERR_OUTOFMEMORY;
  if (rc != i3ipdc::kOk) return FSIP_C_ERR_UNEXPECTED_ERROR;
  *result = *face;
  result->pImageData = out.Data;
  result->nBitsPerPixel = out.Bpp;
  result->nWidth = static_cast<int32_t>(out.Width);
  result->nHeight = static_cast<int32_t>(out.Height);
  result->nBytesPerLine = static_cast<int32_t>(out.Bpl);
  result->nImageSize = static_cast<int32_t>(out.Bpl * out.Height);
  // Both resolutions take the engine's single dpi, and the valid area spans the whole new image.
  result->nXResolution = result->nYResolution = out.Dpi;
  result->nLeft = result->nTop = 0;
  result->nRight = result->nWidth - 1;
  result->nBottom = result->nHeight - 1;
  return 0;
}

int DupCropAll2(FSIP_S_IMAGEINFO_EX* in, _FSIP_CRP_S_DUPCRPALL2* rec, FSIP_S_IMAGEINFO_EX* out, void* user,
                int* tabCount) {
  gPrfmData = {};
  if (tabCount) *tabCount = 0;
  gnLayoutW = gnLayoutH = -1;
  if (checkParamDupCropAll2(in, rec, out)) return FSIP_C_ERR_PARAMETER;
  return Guarded([&]() -> int {
    FSIP_CRP_S_CRPALL* half[2] = {&rec->crpAll2[0].crpAll, &rec->crpAll2[1].crpAll};
    const FSIP_CRP_S_OFFSET_VALUE* offsets[2] = {&rec->crpAll2[0].offset, &rec->crpAll2[1].offset};
    // The front face's hole mode, with 0x200 added, serves both faces.
    const int mode = rec->crpAll2[0].nPHMode | 0x200;
    return DupCrop(in, half, offsets, rec->nReqSide, out, user, tabCount, mode, true);
  });
}

int DupPunchHoleRemove(FSIP_S_IMAGEINFO_EX* in, _FSIP_CRP_S_DUPPHRMV* rec) {
  gPrfmData = {};
  gnLayoutW = gnLayoutH = -1;
  if (checkParamDupHoleRemove(in, rec)) return FSIP_C_ERR_PARAMETER;
  return Guarded([&]() -> int {
    TuningGuard guard;
    SetCommonTuning();
    LoadGapsOnce();
    // Only the front record's bOVS decides whether either face's paper is searched.
    const bool ovs = rec->phRmv[0].bOVS != 0;
    if (ovs && !Initialize()) return static_cast<int>(FSIP_C_ERR_OUTOFMEMORY);
    Face f[2];
    for (int s = 0; s < 2; ++s) {
      const FSIP_CRP_S_PHRMV& h = rec->phRmv[s];
      SetTone(in[s], h.byTransferDataType, h.pbySendData);
      gdblGrayZone = 1.0;
      // Each face's buffers cover its own work image: a profile needs room.
      const int rc = PreparePages(&in[s], f[s].pg, true);
      if (rc) return rc;
      if (ovs) {
        SearchFace(f[s], h.bADF);
      } else {
        // Without a paper search, each face's borders are its four sides.
        BorderSides(f[s].pg.work, f[s].rect);
        f[s].sides = 4;
      }
      std::copy(f[s].rect, f[s].rect + 4, f[s].own);
    }
    // Stays true without a paper search, so bordered faces take the paired hole search and the
    // reconciliation.
    bool paired = true;
    if (ovs) {
      if (f[0].sides == 0 && f[1].sides == 0) return static_cast<int>(FSIP_C_ERR_UNEXPECTED_ERROR);
      paired = PairFaces(f);
    }
    const bool all[2] = {true, true};
    {
      Stage st(&gPrfmData.dwDetectPHs);
      FindFaceHoles(f, paired, all, 0, true);
    }
    const uint32_t req = rec->nReqSide;
    for (int s = 0; s < 2; ++s) {
      Face& x = f[s];
      const double scale = x.pg.scale;
      x.pg.FreeBuffers();
      // Faces not requested, or with no holes, are left unpainted.
      if ((req == 0 && s == 1) || (req == 1 && s == 0) || x.holes.empty()) continue;
      SetTone(in[s], rec->phRmv[s].byTransferDataType, rec->phRmv[s].pbySendData);
      gd1mm = in[s].nXResolution / 25.4;
      // Covering uses mode 0 here, whatever the records hold.
      CoverPage(x.pg, &in[s], &x.holes, scale, rec->phRmv[s].dwHoleRemoveType, 0, nullptr);
    }
    return 0;
  });
}

void FsipCrp_GetPrfmData(_PRFMDATA* out) {
  // A null pointer is ignored; the copy holds the timings of the last entry.
  if (out) *out = gPrfmData;
}

}  // namespace fsipcrop
