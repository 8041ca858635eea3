// Run-time binding of libjpeg and the image libraries, shown stand-in
// libraries with entries left out.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "dravn_paths.h"
#include "image_layer_util.h"
#include "image_libs.h"
#include "jpeg_decode.h"
#include "option_layer_util.h"

using image_layer_test::ErrorLine;
using image_layer_test::LogCapture;

namespace {

// A library directory of the test's own: each file name linked to a stub.
class LibDir {
 public:
  // Each LibDir makes a fresh temporary directory, so links made for one case never leak into
  // another case or test.
  LibDir() : m_dir(dravn_test::MakeTempDir("libs")) {}
  LibDir& Link(const std::string& file, const std::string& target) {
    // symlink fails when the name already exists, so any earlier link is removed first; this lets
    // Stub replace a library that Complete already linked.
    unlink(Path(file).c_str());
    EXPECT_EQ(symlink(target.c_str(), Path(file).c_str()), 0) << file;
    return *this;
  }
  LibDir& Stub(const std::string& file, const std::string& stub) {
    // A stub name such as "stub_empty" resolves to DRAVN_STUB_DIR/stub_empty.so; the link keeps
    // the library file name the loader looks for.
    return Link(file, std::string(DRAVN_STUB_DIR) + "/" + stub + ".so");
  }
  LibDir& Remove(const std::string& file) {
    // Leaves the directory without the file; unlinking a name that is already gone is harmless
    // here.
    unlink(Path(file).c_str());
    return *this;
  }
  // Every library present and complete.
  LibDir& Complete() {
    // libjpeg points at the system library rather than a stub, so the decoder entries it exports
    // are real.
    Link("libjpeg.so", DRAVN_SYSTEM_LIBJPEG);
    Stub("libimgforge.so", "stub_imgforge_all");
    Stub("libtoneflat.so", "stub_toneflat");
    Stub("librotation.so", "stub_rotation");
    Stub("libturnsense3.so", "stub_turnsense");
    // Returning *this lets a test chain a change after the full set, as in Complete().Stub(...) or
    // Complete().Remove(...).
    return Stub("libbinarization.so", "stub_binarization");
  }
  std::string Path(const std::string& file) const { return m_dir + "/" + file; }
  // The loaders take the directory path and find each library file inside it.
  const char* c_str() const { return m_dir.c_str(); }

 private:
  std::string m_dir;
};

class ImageLibsTest : public ::testing::Test {
 protected:
  // Unloading here also runs when an assertion ends a test early, so no handle or function pointer
  // stays bound into the next test.
  void TearDown() override { UnLoadImageLibraries(); }
};

}  // namespace

TEST_F(ImageLibsTest, CompleteDirectoryBindsEveryEntryAndExitForgetsThem) {
  LibDir dir;
  dir.Complete();
  // ASSERT rather than EXPECT, because the checks below read through the two initialization-flag
  // pointers.
  ASSERT_EQ(LoadImageLibraries(dir.c_str()), SANE_STATUS_GOOD);
  EXPECT_TRUE(g_bLibjpeg);
  EXPECT_NE(g_pLibjpeg, nullptr);
  for (const void* p :
       {(const void*)g_BPDFunction, (const void*)g_FSIPCTLFucntion, (const void*)g_FSIPIMAGEFILTERFunction,
        (const void*)g_FSIP_DROPOUTCOLOREXFunction, (const void*)g_FSIP_FREESINCOS, (const void*)g_MergeImageFunction,
        (const void*)g_BGSmoothingFunction, (const void*)g_SplitFunction, (const void*)g_TurnsenseFunction,
        (const void*)g_BinAutoFunction})
    EXPECT_NE(p, nullptr);
  // Each unit's flag is its own: the orientation stub is ready, the
  // binarization stub is not.
  ASSERT_NE(g_pTurnsense3Initialized, nullptr);
  ASSERT_NE(g_pBinarizationInitialized, nullptr);
  // The two flags hold the values the stubs export: 1 for the orientation stub and 0 for the
  // binarization stub, which shows each pointer was resolved from its own library.
  EXPECT_EQ(*g_pTurnsense3Initialized, 1);
  EXPECT_EQ(*g_pBinarizationInitialized, 0);

  // After unloading, every handle, function pointer and flag pointer checked below must be null
  // again and g_bLibjpeg false.
  UnLoadImageLibraries();
  EXPECT_FALSE(g_bLibjpeg);
  for (const void* p :
       {(const void*)g_pLibjpeg, (const void*)g_hLibKeloImage, (const void*)g_hLibToneflat, (const void*)g_hLibRotation,
        (const void*)g_hLibTurnsense3, (const void*)g_hLibBinarization, (const void*)g_FSIP_DROPOUTCOLOREXFunction,
        (const void*)g_FSIPCTLFucntion, (const void*)g_BinAutoFunction, (const void*)g_pTurnsense3Initialized})
    EXPECT_EQ(p, nullptr);
}

TEST_F(ImageLibsTest, ImgforgeEntriesAreOptional) {
  struct Case {
    const char* name;
    const char* stub;  // nullptr: no file
    std::vector<std::string> lines;
    std::vector<std::string> absentLines;
  };
  // With the full stub, no open or load failure is logged. With the empty stub, every missing
  // entry is reported, some as error lines and some as trace lines. With no file, only the open
  // failure appears and no entry lookup is reported.
  const Case cases[] = {
      {"complete", "stub_imgforge_all", {}, {"[LoadLibFunc] dll open failed", "load failed"}},
      {"no entries",
       "stub_empty",
       {ErrorLine("LoadLibFunc", "BPD load failed"), ErrorLine("LoadLibFunc", "fsipctl load failed"),
        "[trace] [LoadLibFunc] fsipimagefilter load failed \n",
        ErrorLine("LoadLibFunc", "fsip_DropoutColorEx load failed"),
        ErrorLine("LoadLibFunc", "fsip_FreeSinCos load failed"), ErrorLine("LoadLibFunc", "MergeImage load failed"),
        "[trace] [LoadLibFunc] fsip_ImageProcess load failed \n", "[trace] [LoadLibFunc] InitImageinfo load failed \n"},
       {}},
      {"no file", nullptr, {ErrorLine("LoadLibFunc", "dll open failed")}, {"BPD load failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibDir dir;
    dir.Complete();
    if (c.stub)
      dir.Stub("libimgforge.so", c.stub);
    else
      dir.Remove("libimgforge.so");
    LogCapture log;
    // libimgforge is optional: whether it is complete, empty or absent, the overall result stays
    // SANE_STATUS_GOOD.
    EXPECT_EQ(LoadImageLibraries(dir.c_str()), SANE_STATUS_GOOD);
    std::string text = log.Stop();
    for (const auto& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const auto& line : c.absentLines) EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
    // Only the complete stub binds the libimgforge entries; the empty stub and the missing file
    // must both leave them null.
    const bool bound = c.stub && std::string(c.stub) == "stub_imgforge_all";
    EXPECT_EQ(g_FSIPCTLFucntion != nullptr, bound);
    EXPECT_EQ(g_FSIP_DROPOUTCOLOREXFunction != nullptr, bound);
    EXPECT_EQ(g_MergeImageFunction != nullptr, bound);
    // g_BinAutoFunction comes from libbinarization, so a non-null value shows a libimgforge
    // problem did not stop the loaders that follow it.
    EXPECT_NE(g_BinAutoFunction, nullptr);  // init went on to the last library
    // Unloaded inside the loop because TearDown runs only once, after the last case.
    UnLoadImageLibraries();
  }
}

// The main backend binds libimgforge in the same way but reports every miss
// as a trace line.
TEST_F(ImageLibsTest, MainBackendFormTracesEveryMiss) {
  const char* misses[] = {"BPD load failed", "fsipctl load failed", "fsipimagefilter load failed",
                          "fsip_DropoutColorEx load failed", "fsip_FreeSinCos load failed", "MergeImage load failed"};
  LibDir dir;
  dir.Complete();
  dir.Stub("libimgforge.so", "stub_empty");
  LogCapture log;
  // LoadLibFunc is called directly with true, the form this test's heading ascribes to the main
  // backend; with the empty stub every miss must be a trace line and none an error line.
  LoadLibFunc(dir.c_str(), true);
  std::string text = log.Stop();
  for (const char* miss : misses)
    EXPECT_NE(text.find(std::string("[trace] [LoadLibFunc] ") + miss + " \n"), std::string::npos) << miss << text;
  EXPECT_EQ(text.find("[error]"), std::string::npos) << text;
  dir.Remove("libimgforge.so");
  // A second capture starts after the file is removed, so only the open failure from this call is
  // searched for.
  LogCapture missing;
  LoadLibFunc(dir.c_str(), true);
  EXPECT_NE(missing.Stop().find("[trace] [LoadLibFunc] dll open failed \n"), std::string::npos);
  UnLoadLibFunc();
}

TEST_F(ImageLibsTest, RequiredLibraryThatFailsEndsInitWithItsMessage) {
  struct Case {
    const char* file;
    const char* stub;  // nullptr: no file
    const char* function;
    const char* message;      // nullptr: dlerror's text, which names the file
    // Address of the handle global filled by the loader after the failing one; it must still be
    // null, which shows the chain stopped. Null when the failing library is the last one.
    void* const* nextHandle;  // the loader after it, never reached
  };
  // The next-handle chain fixes the load order: libjpeg, libimgforge, libtoneflat, librotation,
  // libturnsense3, libbinarization. A missing file reports dlerror's text; a stub without an entry
  // or flag reports that name.
  const Case cases[] = {
      {"libjpeg.so", nullptr, "LoadLibjpeg8", "dll open failed", &g_hLibKeloImage},
      {"libtoneflat.so", nullptr, "LoadLibToneflat", nullptr, &g_hLibRotation},
      {"libtoneflat.so", "stub_empty", "LoadLibToneflat", "I3ipIpunitProcess_BGSmoothing load failed", &g_hLibRotation},
      {"librotation.so", nullptr, "LoadLibRotation", nullptr, &g_hLibTurnsense3},
      {"librotation.so", "stub_empty", "LoadLibRotation", "I3ipIpunitProcess_Split load failed", &g_hLibTurnsense3},
      {"libturnsense3.so", nullptr, "LoadI3ipOrientation3", nullptr, &g_hLibBinarization},
      {"libturnsense3.so", "stub_turnsense_noflag", "LoadI3ipOrientation3", "failed to load gInitialized",
       &g_hLibBinarization},
      {"libturnsense3.so", "stub_turnsense_noentry", "LoadI3ipOrientation3",
       "failed to load I3ipIpunitProcess_Turnsense", &g_hLibBinarization},
      {"libbinarization.so", nullptr, "LoadI3ipBinarization", nullptr, nullptr},
      {"libbinarization.so", "stub_binarization_noflag", "LoadI3ipBinarization", "failed to load gInitialized",
       nullptr},
      {"libbinarization.so", "stub_binarization_noentry", "LoadI3ipBinarization",
       "I3ipIpunitProcess_BinAuto load failed", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.stub ? c.stub : "missing"));
    LibDir dir;
    dir.Complete();
    if (c.stub)
      dir.Stub(c.file, c.stub);
    else
      dir.Remove(c.file);
    LogCapture log;
    // Unlike libimgforge, a failure in any of these libraries makes the whole load return
    // SANE_STATUS_IO_ERROR.
    EXPECT_EQ(LoadImageLibraries(dir.c_str()), SANE_STATUS_IO_ERROR);
    std::string text = log.Stop();
    if (c.message) {
      EXPECT_NE(text.find(ErrorLine(c.function, c.message)), std::string::npos) << text;
    } else {
      // dlerror's text starts with the path that failed to open. For a missing libtoneflat.so the
      // line starts "[error] [LoadLibToneflat] " followed by the directory path and
      // "/libtoneflat.so".
      std::string prefix = std::string("[error] [") + c.function + "] " + dir.Path(c.file);
      EXPECT_NE(text.find(prefix), std::string::npos) << text;
    }
    if (c.nextHandle) {
      EXPECT_EQ(*c.nextHandle, nullptr);
    }
    // libjpeg is loaded first, so when a later library fails it has already been bound and stays
    // bound until unloaded.
    if (std::string(c.file) != "libjpeg.so") {
      EXPECT_TRUE(g_bLibjpeg);  // what was bound stays bound
    }
    UnLoadImageLibraries();
  }
}

TEST_F(ImageLibsTest, EachMissingLibjpegEntryIsNamed) {
  const char* names[] = {"jpeg_resync_to_restart", "jpeg_std_error",        "jpeg_destroy_decompress",
                         "jpeg_read_header",       "jpeg_start_decompress", "jpeg_read_scanlines",
                         "jpeg_finish_decompress", "jpeg_CreateDecompress"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    LibDir dir;
    // Only libjpeg is linked here, from a stub that lacks just the entry being tested;
    // LoadLibjpeg8 is called on its own.
    dir.Stub("libjpeg.so", std::string("stub_jpeg_without_") + name);
    LogCapture log;
    EXPECT_FALSE(LoadLibjpeg8(dir.c_str()));
    std::string text = log.Stop();
    // The miss is logged under the function name LoadSecondBackendFunc, not LoadLibjpeg8, with the
    // missing symbol's name.
    EXPECT_NE(text.find(ErrorLine("LoadSecondBackendFunc", std::string("failed to load ") + name)), std::string::npos)
        << text;
    EXPECT_NE(g_pLibjpeg, nullptr);  // the handle stays open until unloaded
    // An incomplete binding decodes nothing rather than calling a hole.
    const unsigned char page[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    // Even though the library handle is still open, decoding a four-byte page must return nullptr
    // while any entry is missing.
    EXPECT_EQ(ReadDataFromJpeg(page, JPEGINFO{4, 8, 8}), nullptr);
    UnLoadLibjpeg8();
  }
}

TEST_F(ImageLibsTest, RepeatedLoadKeepsOneHandle) {
  LibDir dir;
  dir.Complete();
  ASSERT_TRUE(LoadLibToneflat(dir.c_str()));
  ASSERT_TRUE(LoadLibToneflat(dir.c_str()));
  UnLoadLibToneflat();
  const std::string stub = std::string(DRAVN_STUB_DIR) + "/stub_toneflat.so";
  // RTLD_NOLOAD returns nullptr only when the library is not resident, so a single unload after
  // two loads must release it fully; the second load must not add a reference of its own.
  EXPECT_EQ(dlopen(stub.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST_F(ImageLibsTest, ImgforgeWithoutDropoutOffersColourOnlyAndNoDropoutOption) {
  using namespace option_layer_test;
  // Option-layer state is reset before building the list, so the mode and drop-out checks see only
  // this load.
  ResetState();
  LibDir dir;
  // The stub exports fsip_control but lacks the drop-out entry, as the two assertions below
  // confirm.
  dir.Complete().Stub("libimgforge.so", "stub_imgforge_nodropout");
  ASSERT_EQ(LoadImageLibraries(dir.c_str()), SANE_STATUS_GOOD);
  ASSERT_EQ(g_FSIP_DROPOUTCOLOREXFunction, nullptr);
  ASSERT_NE(g_FSIPCTLFucntion, nullptr);

  const dravn::CatalogModel& m = dravn::kSelko2Models[0];
  // Options are built for the first catalog model with a path that does not exist.
  ASSERT_EQ(CreateOptList(m.vendorId, m.productId, "/nonexistent"), SANE_STATUS_GOOD);
  const SANE_Option_Descriptor* mode = GetOptionDescriptor(OPTION_MODE);
  ASSERT_EQ(mode->constraint_type, SANE_CONSTRAINT_STRING_LIST);
  EXPECT_STREQ(mode->constraint.string_list[0], "Color");
  // The mode list holds only "Color", followed by its null terminator.
  EXPECT_EQ(mode->constraint.string_list[1], nullptr);
  EXPECT_EQ(Text(OPTION_MODE), "Color");
  // With "Color" the only mode, setting "Gray" is rejected.
  EXPECT_EQ(SetText(OPTION_MODE, "Gray"), SANE_STATUS_INVAL);

  const SANE_Option_Descriptor* dropout = GetOptionDescriptor(OPTION_DROP_OUT);
  // The drop-out option stays in the list as an inactive boolean with an empty name, and reading
  // it fails.
  EXPECT_STREQ(dropout->name, "");
  EXPECT_EQ(dropout->type, SANE_TYPE_BOOL);
  EXPECT_TRUE(dropout->cap & SANE_CAP_INACTIVE);
  char value[16];
  EXPECT_EQ(GetControlOption(OPTION_DROP_OUT, value), SANE_STATUS_INVAL);
  EXPECT_FALSE(Active(OPTION_THRESHOLD));
  // Page-auto is tied to fsip_control rather than to the drop-out entry, so it stays active.
  EXPECT_TRUE(Active(OPTION_PAGE_AUTO));  // fsip_control is there
}

TEST_F(ImageLibsTest, MissingImgforgeTurnsItsOptionsOff) {
  using namespace option_layer_test;
  ResetState();
  LibDir dir;
  // With libimgforge removed, loading still succeeds, but each option checked below is inactive,
  // and page-auto also reads 0.
  dir.Complete().Remove("libimgforge.so");
  ASSERT_EQ(LoadImageLibraries(dir.c_str()), SANE_STATUS_GOOD);
  const dravn::CatalogModel& m = dravn::kSelko2Models[0];
  ASSERT_EQ(CreateOptList(m.vendorId, m.productId, "/nonexistent"), SANE_STATUS_GOOD);
  EXPECT_FALSE(Active(OPTION_PAGE_AUTO));
  EXPECT_EQ(Word(OPTION_PAGE_AUTO), 0);
  EXPECT_FALSE(Active(OPTION_BLANK_PAGE_SKIP));
  EXPECT_FALSE(Active(OPTION_BLANK_PAGE_SKIP_SENSITIVITY));
  EXPECT_FALSE(Active(OPTION_CLEANUP_SHARPNESS_COLOR));
  EXPECT_STREQ(GetOptionDescriptor(OPTION_DROP_OUT)->name, "");
}
