// Where the running user and program live on this system.
#pragma once

#include <filesystem>

namespace nimbulon::platform {

// The user's home folder: $HOME, else the password database entry.
std::filesystem::path home_dir();

// The running executable and its folder.
std::filesystem::path program_path();
std::filesystem::path program_dir();

// Stand-in for the machine-wide program-data folder (C:\ProgramData):
// $OMBRIX_PROGRAM_DATA, else /var/lib.
std::filesystem::path program_data_dir();

// Stand-in for the program-files folder (C:\Program Files):
// $OMBRIX_PROGRAM_FILES, else /opt.
std::filesystem::path program_files_dir();

}  // namespace nimbulon::platform
