/*
 * Loads the second backend's shared library at run time and binds its entry points into the global
 * function pointers that the rest of the program calls through. LoadSecondBackendFunc first tries
 * the directory of the library holding this code, found by GetLibraryPath, then each directory of
 * KELO_LIBPATH_LIST. It then binds every symbol through Bind. UnLoadSecondBackendFunc closes the
 * handle and nulls every pointer. IsSecondBackendProduct decides by product id alone whether a
 * device belongs to this backend.
 */
#include "second_backend.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "log.h"
#include "model_catalog.h"

namespace dravnmain {

// Cleared by UnLoadSecondBackendFunc; nothing in this file sets it.
bool g_bSecondBackendSupport = false;
// Set by LoadSecondBackendFunc, read by Bind, and reset to null only by UnLoadSecondBackendFunc.
void* g_hLibSecondBackend = nullptr;

// Each pointer stays null until LoadSecondBackendFunc binds the symbol of the same name.
SANE_Status (*g_sane_dravn2_init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
SANE_Status (*g_sane_dravn2_get_devices)(const SANE_Device***, SANE_Bool) = nullptr;
SANE_Status (*g_sane_dravn2_open)(SANE_String_Const, SANE_Handle*) = nullptr;
const SANE_Option_Descriptor* (*g_sane_dravn2_get_option_descriptor)(SANE_Handle, SANE_Int) = nullptr;
SANE_Status (*g_sane_dravn2_control_option)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
SANE_Status (*g_sane_dravn2_get_parameters)(SANE_Handle, SANE_Parameters*) = nullptr;
SANE_Status (*g_sane_dravn2_start)(SANE_Handle) = nullptr;
SANE_Status (*g_sane_dravn2_read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
void (*g_sane_dravn2_cancel)(SANE_Handle) = nullptr;
void (*g_sane_dravn2_exit)() = nullptr;
void (*g_sane_dravn2_close)(SANE_Handle) = nullptr;
SANE_Status (*g_sane_dravn2_set_io_mode)(SANE_Handle, SANE_Bool) = nullptr;
SANE_Status (*g_sane_dravn2_get_select_fd)(SANE_Handle, SANE_Int*) = nullptr;
SANE_String_Const (*g_sane_dravn2_strstatus)(SANE_Status) = nullptr;

const char KELO_SECOND_BACKEND_NAME[] = "libsane-dravn2.so.1";
// Searched in this order; the first directory where dlopen succeeds is used.
const char* const KELO_LIBPATH_LIST[8] = {"/usr/lib/",
                                          "/usr/local/lib/",
                                          "/usr/lib64/",
                                          "/usr/local/lib64/",
                                          "/usr/lib32/",
                                          "/usr/local/lib32/",
                                          "/usr/lib/i386-linux-gnu/",
                                          "/usr/lib/x86_64-linux-gnu/"};

namespace {

constexpr size_t kPathSize = 256;
const char* const kLoadTag = "LoadSecondBackendFunc";

// Looks the name up in g_hLibSecondBackend, so the handle must be set first; a missing symbol
// leaves the slot as it was and returns false.
template <typename F>
bool Bind(F* slot, const char* name) {
  void* sym = dlsym(g_hLibSecondBackend, name);
  if (!sym) {
    std::string text = std::string("failed to load ") + name;
    WriteLog(LOG_LEVEL_ERROR, kLoadTag, text.c_str());
    return false;
  }
  *slot = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

// libPath must hold kPathSize bytes, since all of them are zeroed. On success it holds the
// directory, with its trailing slash, of the shared object that contains funcAddress.
bool GetLibraryPath(const void* funcAddress, char* libPath) {
  if (!funcAddress || !libPath) {
    WriteLog(LOG_LEVEL_ERROR, "GetLibraryPath", "pFuncAddrss == NULL || cpLibPath == NULL");
    return false;
  }
  // The zeroing also terminates the string, because the memcpy below copies no NUL.
  memset(libPath, 0, kPathSize);
  Dl_info info;
  if (dladdr(funcAddress, &info) == 0 || !info.dli_fname) {
    WriteLog(LOG_LEVEL_ERROR, "GetLibraryPath", "failed to get path by dladdr");
    return false;
  }
  const char* slash = strrchr(info.dli_fname, '/');
  // A bare file name gives no directory: the path list is searched instead.
  if (!slash) return false;
  // The length counts the slash: for "/usr/lib/libx.so" the slash is at offset 8, so 9 bytes,
  // "/usr/lib/", are copied.
  size_t length = static_cast<size_t>(slash - info.dli_fname) + 1;
  // The file name must still fit behind the directory in the 256-byte
  // buffer; a cut path would name another file.
  if (length + sizeof KELO_SECOND_BACKEND_NAME > kPathSize) {
    WriteLog(LOG_LEVEL_ERROR, "GetLibraryPath", "the library's directory is too long for its path buffer");
    return false;
  }
  memcpy(libPath, info.dli_fname, length);
  return true;
}

void* GetLibHandleFromOtherPath() {
  for (const char* dir : KELO_LIBPATH_LIST) {
    char path[kPathSize] = {};
    // snprintf never writes past the buffer, and every listed directory plus the name fits well
    // within 256 bytes.
    snprintf(path, sizeof path, "%s%s", dir, KELO_SECOND_BACKEND_NAME);
    if (void* handle = dlopen(path, RTLD_LAZY)) return handle;
  }
  WriteLog(LOG_LEVEL_ERROR, "GetLibHandleFromOtherPath", "GetLibHandleFromOtherPath failed.");
  return nullptr;
}

bool LoadSecondBackendFunc() {
  WriteLog(LOG_LEVEL_TRACE, kLoadTag, "start");
  char path[kPathSize];
  void* handle = nullptr;
  // The address of this function locates the library this code is in, so a backend installed
  // beside it is preferred to the system directories.
  if (GetLibraryPath(reinterpret_cast<const void*>(&LoadSecondBackendFunc), path)) {
    // The earlier length check leaves room for the name and its NUL behind the directory.
    strcat(path, KELO_SECOND_BACKEND_NAME);
    handle = dlopen(path, RTLD_LAZY);
  }
  // Reached both when no directory was found and when dlopen beside this library failed.
  if (!handle) handle = GetLibHandleFromOtherPath();
  g_hLibSecondBackend = handle;
  if (!handle) {
    WriteLog(LOG_LEVEL_ERROR, kLoadTag, "dll open failed");
    return false;
  }
  // The || chain stops at the first missing symbol. The handle stays open, and the pointers bound
  // before it stay set, until UnLoadSecondBackendFunc.
  if (!Bind(&g_sane_dravn2_init, "sane_dravn2_init") || !Bind(&g_sane_dravn2_get_devices, "sane_dravn2_get_devices") ||
      !Bind(&g_sane_dravn2_open, "sane_dravn2_open") ||
      !Bind(&g_sane_dravn2_get_option_descriptor, "sane_dravn2_get_option_descriptor") ||
      !Bind(&g_sane_dravn2_control_option, "sane_dravn2_control_option") ||
      !Bind(&g_sane_dravn2_get_parameters, "sane_dravn2_get_parameters") ||
      !Bind(&g_sane_dravn2_start, "sane_dravn2_start") || !Bind(&g_sane_dravn2_read, "sane_dravn2_read") ||
      !Bind(&g_sane_dravn2_cancel, "sane_dravn2_cancel") || !Bind(&g_sane_dravn2_exit, "sane_dravn2_exit") ||
      !Bind(&g_sane_dravn2_close, "sane_dravn2_close") ||
      !Bind(&g_sane_dravn2_set_io_mode, "sane_dravn2_set_io_mode") ||
      !Bind(&g_sane_dravn2_get_select_fd, "sane_dravn2_get_select_fd") ||
      !Bind(&g_sane_dravn2_strstatus, "sane_dravn2_strstatus"))
    return false;
  WriteLog(LOG_LEVEL_TRACE, kLoadTag, "end");
  return true;
}

// It may be called with nothing loaded; it then only clears the flag and the pointers.
void UnLoadSecondBackendFunc() {
  if (g_hLibSecondBackend) {
    dlclose(g_hLibSecondBackend);
    g_hLibSecondBackend = nullptr;
  }
  // Nothing may call into the closed library: the pointers go with it.
  g_bSecondBackendSupport = false;
  g_sane_dravn2_init = nullptr;
  g_sane_dravn2_get_devices = nullptr;
  g_sane_dravn2_open = nullptr;
  g_sane_dravn2_get_option_descriptor = nullptr;
  g_sane_dravn2_control_option = nullptr;
  g_sane_dravn2_get_parameters = nullptr;
  g_sane_dravn2_start = nullptr;
  g_sane_dravn2_read = nullptr;
  g_sane_dravn2_cancel = nullptr;
  g_sane_dravn2_exit = nullptr;
  g_sane_dravn2_close = nullptr;
  g_sane_dravn2_set_io_mode = nullptr;
  g_sane_dravn2_get_select_fd = nullptr;
  g_sane_dravn2_strstatus = nullptr;
}

// Only the first three entries of kSelkoModels and kSelko2Models and the first of kBrennaModels
// are compared. For example, an id equal to kSelko2Models[1].productId matches on the second
// family's second entry.
bool IsSecondBackendProduct(unsigned int productId) {
  for (const auto* family : {&dravn::kSelkoModels[0], &dravn::kSelko2Models[0]})
    for (int i = 0; i < 3; ++i)
      if (static_cast<unsigned>(family[i].productId) == productId) return true;
  return static_cast<unsigned>(dravn::kBrennaModels[0].productId) == productId;
}

}  // namespace dravnmain
