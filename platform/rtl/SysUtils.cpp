/*
 * Lowers the ASCII letters of a file name's last extension: "A.TAR.GZ" gives ".gz".
 */
#include "platform/rtl/SysUtils.h"

#include <filesystem>

std::string LowerExtension(const std::string& fileName) {
    std::string ext = std::filesystem::path(fileName).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return ext;
}
