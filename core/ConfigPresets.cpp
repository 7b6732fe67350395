/*
 * Finds preset files by the number in their names, probes whether a settings file can be written,
 * and manages the desktop's autostart entry. The entry functions all get their path from
 * AutostartFileName, and an empty path, from an empty config folder, makes each of them return
 * false. Failures come back as return values.
 */
#include "core/ConfigPresets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/UserFolders.h"

std::optional<int> PresetFileNumber(const std::string& name) {
    // Three digits and the four characters of the extension are the least a name can have.
    if (name.size() < 7) return std::nullopt;
    const std::string ext = name.substr(name.size() - 4);
    // Setting bit 0x20 turns an ASCII capital into its small letter, so ".INI" matches too.
    if (ext.size() != 4 || ext[0] != '.' || (ext[1] | 0x20) != 'i' || (ext[2] | 0x20) != 'n' ||
        (ext[3] | 0x20) != 'i')
        return std::nullopt;
    int number = 0;
    for (size_t i = name.size() - 7; i < name.size() - 4; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::string FindPresetFile(const std::string& folder, int number) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    std::string found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // A name without a number yields nullopt, which equals no int.
        if (PresetFileNumber(name) == number) {
            found = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
            // Leaves the loop instead of returning, so that closedir still runs.
            break;
        }
    }
    closedir(dir);
    return found;
}

bool IniFileWritable(const std::string& fileName) {
    int fd = open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    // Only a missing file goes on to the creation test; one that exists but refuses writing ends
    // here.
    if (errno != ENOENT) return false;
    // O_EXCL ensures that the file unlinked below is the one created here. If another process
    // creates it in between, this open fails and the answer is false.
    fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    unlink(fileName.c_str());
    return true;
}

std::string AutostartFileName() {
    const std::string base = ConfigHomeFolder();
    return base.empty() ? std::string() : base + "/autostart/orvanel.desktop";
}

std::string AutostartEntryText(const std::string& program) {
    // Inside the quotes of Exec, '"', '`', '$' and '\' take a backslash; the value's own escape
    // rule then doubles every backslash, and a field code's '%' is written twice.
    std::string quoted;
    // The character itself is added last, after its prefix. A program a$b is written as a\\$b: the
    // value rule reduces that to a\$b and the quoting rule to a$b. A backslash ends up as four.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvanel\n"
           "Comment=MIDI file player, started in the system tray\n"
           "Exec=\"" +
           quoted +
           "\" /tray\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEntryExists() {
    const std::string file = AutostartFileName();
    std::error_code ec;
    return !file.empty() && std::filesystem::is_regular_file(file, ec);
}

bool WriteAutostartEntry(const std::string& program) {
    const std::string file = AutostartFileName();
    if (file.empty()) return false;
    std::error_code ec;
    // The error code is not looked at; the result depends on the write that follows.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    try {
        WriteFileAtomically(file, AutostartEntryText(program), 0644);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool RemoveAutostartEntry() {
    const std::string file = AutostartFileName();
    // An entry that is already gone counts as removed, so a second call also returns true.
    return !file.empty() && (unlink(file.c_str()) == 0 || errno == ENOENT);
}
