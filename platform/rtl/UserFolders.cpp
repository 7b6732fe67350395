/*
 * Works out the user's config and data folders afresh at each call, from the environment first and
 * then the password database.
 */
#include "platform/rtl/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string BaseFolder(const char* variable, const char* underHome) {
    const char* set = std::getenv(variable);
    if (set && set[0] == '/') return set;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        // getpwuid's record is static storage, so its folder is copied into the returned string at
        // once.
        const passwd* pw = ::getpwuid(::getuid());
        home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
    }
    return home ? std::string(home) + underHome : std::string();
}

} // namespace

std::string ConfigHomeFolder() {
    return BaseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string DataHomeFolder() {
    return BaseFolder("XDG_DATA_HOME", "/.local/share");
}
