/*
 * Interprets start-up arguments: the preset number, the play decision and the single switches.
 * IsCommandLineSwitch separates switches from paths and CommandLineSwitch names what a switch asks
 * for, ignoring case.
 */
#include "core/CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/rtl/SysUtils.h"

int PresetSwitch(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (!SameText(args[i], "/preset") && !SameText(args[i], "-preset")) continue;
        if (i + 1 == args.size()) return -1;
        const std::string& number = args[i + 1];
        char* end = nullptr;
        errno = 0;
        long long value = std::strtoll(number.c_str(), &end, 10);
        // The whole argument has to be a number in range: "12x" stops before its end and a value
        // too big for long long sets errno, which is why errno is cleared first.
        if (number.empty() || *end != 0 || errno != 0) return -1;
        // 300 becomes 44 and -1 becomes 255.
        return int(value & 0xFF);
    }
    return -1;
}

bool StartUpAutoPlay(bool listRestored, bool autoPlaySetting, bool playSwitch) {
    // With a restored list the setting has no say; playSwitch alone gives true in either case.
    bool now = !listRestored && (autoPlaySetting || playSwitch);
    return now || playSwitch;
}

bool IsCommandLineSwitch(const std::string& arg) {
    if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) return false;
    std::error_code ec;
    // The error code keeps exists from throwing; a path that cannot be examined counts as a
    // switch.
    return !std::filesystem::exists(arg, ec);
}

TCommandLineSwitch CommandLineSwitch(const std::string& arg) {
    static const struct {
        const char* Text;
        TCommandLineSwitch Switch;
    } switches[] = {
        {"/tray", TCommandLineSwitch::Tray},           {"/traysilent", TCommandLineSwitch::TraySilent},
        {"/play", TCommandLineSwitch::Play},           {"/close", TCommandLineSwitch::Close},
        {"/minimized", TCommandLineSwitch::Minimized},
    };
    if (arg.empty()) return TCommandLineSwitch::None;
    std::string text = arg;
    text[0] = '/'; // either leading character
    for (const auto& s : switches)
        if (SameText(text, s.Text)) return s.Switch;
    return TCommandLineSwitch::None;
}
