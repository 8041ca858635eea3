/*
 * Opens a shared library of image primitives, resolves each required entry point by name into a
 * local binding, and copies that binding into the global g_i3ipShare only once every required
 * symbol was found. Any failure answers 55 and success answers 0. FreeI3ipShare unloads the
 * library and resets the global, so code that calls through g_i3ipShare needs a successful load
 * first.
 */
#include "i3ip_share.h"

#include <dlfcn.h>

#include "dravn_build.h"

I3ipShareBinding g_i3ipShare;

namespace {

template <typename F>
bool Find(void* handle, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  return fn != nullptr;
}

}  // namespace

int LoadI3ipShare(const char* path) {
  I3ipShareBinding b;
  // RTLD_NOW resolves the library's own undefined symbols at load time, so a library that cannot
  // link fails here rather than at a later call.
  b.handle = dlopen(path, RTLD_NOW | DRAVN_RTLD_DEEPBIND);
  if (!b.handle) return 55;
  // The && chain stops at the first name that does not resolve, and the handle is then closed.
  const bool all =
      Find(b.handle, "IPPShare_ippiConvert_8u16s_C1R", b.Convert_8u16s_C1R) &&
      Find(b.handle, "IPPShare_ippiDilate_8u_C1R", b.Dilate_8u_C1R) &&
      Find(b.handle, "IPPShare_ippiErode_8u_C1R", b.Erode_8u_C1R) &&
      Find(b.handle, "IPPShare_ippiFilter_16s_C1R", b.Filter_16s_C1R) &&
      Find(b.handle, "IPPShare_ippiFilter_8u_C1R", b.Filter_8u_C1R) &&
      Find(b.handle, "IPPShare_ippiFilterMedian_8u_C1R", b.FilterMedian_8u_C1R) &&
      Find(b.handle, "IPPShare_ippiFilterMedianCross_8u_C1R", b.FilterMedianCross_8u_C1R) &&
      Find(b.handle, "IPPShare_ippiFilterMedianWeightedCenter3x3_8u_C1R", b.FilterMedianWeightedCenter3x3_8u_C1R) &&
      Find(b.handle, "OPCV_ippiResizeSqrPixel_8u_C1R", b.ResizeSqrPixel_8u_C1R) &&
      Find(b.handle, "IPPShare_ippiSet_8u_C1R", b.Set_8u_C1R) &&
      Find(b.handle, "IPPShare_ippiThreshold_LTVal_16s_C1IR", b.Threshold_LTVal_16s_C1IR) &&
      Find(b.handle, "IPPShare_ippiThreshold_LTVal_8u_C1IR", b.Threshold_LTVal_8u_C1IR);
  if (!all) {
    dlclose(b.handle);
    return 55;
  }
  // These two are looked up without a check, so either may be null in a binding that otherwise
  // loaded.
  b.Malloc_8u = dlsym(b.handle, "IPPShare_ippsMalloc_8u");
  b.Free = dlsym(b.handle, "IPPShare_ippiFree");
  // The global changes only here, so a failed load leaves any earlier binding in place.
  g_i3ipShare = b;
  return 0;
}

void FreeI3ipShare() {
  if (g_i3ipShare.handle) dlclose(g_i3ipShare.handle);
  // Resetting to an empty binding nulls the handle, so a second call does nothing.
  g_i3ipShare = I3ipShareBinding{};
}
