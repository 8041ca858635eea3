/*
 * Turns the build's configured folder macros into run-time strings, so only this compile unit
 * holds absolute paths; StagedLib and StagedUsrBin join a folder and a file with one slash.
 */
#include "staged_paths.h"

#include "dravn_paths.h"
#include "dravn_test_paths.h"

namespace dravn_test {

std::string StagedLib(const std::string& file) { return std::string(DRAVN_LIB_DIR) + "/" + file; }
std::string StagedUsrBin(const std::string& file) { return std::string(DRAVN_USR_BIN_DIR) + "/" + file; }
const char* SimLibDir() { return DRAVN_SIM_LIB_DIR; }
const char* StagedEtcDir() { return DRAVN_ETC_DIR; }
const char* StagedLogDir() { return DRAVN_LOG_DIR; }
const char* SystemLibjpeg() { return DRAVN_SYSTEM_LIBJPEG; }

}  // namespace dravn_test
