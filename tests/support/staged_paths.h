// Folders of this build's staging tree and simulation, resolved in one
// compile unit so that the headers many tests include name no absolute path:
// the compiler cache then serves their compile units to a clone in any folder.
#ifndef DRAVN_STAGED_PATHS_H
#define DRAVN_STAGED_PATHS_H

#include <string>

namespace dravn_test {

std::string StagedLib(const std::string& file);     // the package's library folder / file
std::string StagedUsrBin(const std::string& file);  // the tools' folder / file
const char* SimLibDir();                            // the stand-in libusb's folder
const char* StagedEtcDir();
const char* StagedLogDir();
const char* SystemLibjpeg();

}  // namespace dravn_test

#endif
