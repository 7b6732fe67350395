#include "player/ModuleConverter.h"

#include <stdlib.h>

#include <filesystem>

#include "core/MainServices.h"
#include "platform/rtl/SysUtils.h"

bool IsModuleFile(const std::string& fileName) {
    const std::string ext = std::filesystem::path(fileName).extension().string();
    for (const char* module : {".mod", ".xm", ".it", ".s3m"})
        if (SameText(ext, module)) return true;
    return false;
}

std::string ConvertModule(TMainServices& services, const std::string& converter, const std::string& module,
                          const std::string& convertFolder, const std::string& workingFolder,
                          const std::function<bool()>& waiting) {
    // A folder of this run, private to the user: the name of what lands there cannot be foreseen
    // by anyone else, and no earlier run's file can be taken for this run's.
    std::string pattern = convertFolder + "orvanel-convert-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    const std::filesystem::path folder = pattern;
    const std::filesystem::path result = folder / std::filesystem::path(module).stem().concat(".mid");
    auto process = services.StartProcess(converter, {module, folder.string() + "/"}, workingFolder);
    bool stopped = false;
    while (!process->WaitFor(50))
        if (waiting && !waiting()) {
            process->Stop();
            stopped = true;
            break;
        }
    std::error_code ec;
    if (!stopped && process->ExitCode() == 0 && std::filesystem::is_regular_file(result, ec))
        return result.string();
    std::filesystem::remove_all(folder, ec);
    return {};
}
