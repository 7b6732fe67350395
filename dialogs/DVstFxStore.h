// VST settings files: the bank file (".fxb") with one opaque chunk or with every program's
// parameter values, and the raw chunk file (".bin", read only). One reader and one writer for the
// instrument, the effect slots and the start-up loaders; they differ only in the plug-in and the
// messages.
// Only bank files are written, atomically; a plug-in with neither programs nor a chunk, or with
// fewer values than its count, gets the save-failure message and no file. The reader takes up to 64
// MiB and checks every record against the file and the plug-in's counts before the plug-in gets
// anything.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/bass/include/bass_vst.h"
#include "platform/rtl/SysUtils.h"

// A file refused before anything reached the plug-in, or a save refused.
ORVANEL_EXCEPTION(EVstFxStore, Exception);

// The four magics, as 32-bit numbers of their bytes read big-endian.
inline constexpr uint32_t cMagic = 0x43636E4B;         // "CcnK"
inline constexpr uint32_t fMagic = 0x4678436B;         // "FxCk"
inline constexpr uint32_t bankMagic = 0x4678426B;      // "FxBk"
inline constexpr uint32_t chunkBankMagic = 0x46424368; // "FBCh"

// What the files read and write of a plug-in.
class TVstFxPlugin {
public:
    virtual ~TVstFxPlugin() = default;
    // The bank chunk; empty when the plug-in keeps no chunk.
    virtual std::vector<uint8_t> Chunk() = 0;
    virtual int32_t ProgramCount() = 0;
    virtual int32_t ParamCount() = 0;
    virtual std::string ProgramName(int32_t program) = 0;
    // The values of one program, as many as the plug-in gives.
    virtual std::vector<float> ProgramParams(int32_t program) = 0;
    virtual void SetChunk(const std::vector<uint8_t>& chunk) = 0;
    virtual void SetProgramParams(int32_t program, const std::vector<float>& values) = 0;
};

// A plug-in of libbass_vst.so by its handle (the instrument stream or an effect's DSP).
class TBassVstFxPlugin : public TVstFxPlugin {
public:
    explicit TBassVstFxPlugin(DWORD handle) : Handle(handle) {}
    std::vector<uint8_t> Chunk() override;
    int32_t ProgramCount() override;
    int32_t ParamCount() override;
    std::string ProgramName(int32_t program) override;
    std::vector<float> ProgramParams(int32_t program) override;
    void SetChunk(const std::vector<uint8_t>& chunk) override;
    void SetProgramParams(int32_t program, const std::vector<float>& values) override;

private:
    DWORD Handle;
};

enum class TVstSettingsResult { Loaded, WrongPlugin, Ignored };

// Files larger than this are not read.
inline constexpr uint64_t MaxVstSettingsFileSize = 64u << 20;

// Writes the bank: a chunk bank when the plug-in gives a chunk, else a bank of programs of
// exactly ParamCount values each. The old file stays whole until the new one is complete. A
// plug-in with neither programs nor a chunk has nothing a load would take: refused.
void WriteVstSettingsFile(TVstFxPlugin& plugin, const BASS_VST_INFO& info, const std::string& path);
// Reads a bank or raw chunk file. The whole file is checked against its size and the plug-in's
// program and parameter counts before anything reaches the plug-in; a file that does not hold
// what its headers say raises and leaves the plug-in as it was.
TVstSettingsResult ReadVstSettingsFile(TVstFxPlugin& plugin, const BASS_VST_INFO& info,
                                       const std::string& path);

// The windows' texts; slot -1 is the instrument, 0 to 7 the effect slots (shown as 1 to 8).
std::string VstSaveFailedText(int slot);
std::string VstLoadFailedText(int slot);
std::string VstWrongPluginText(int slot, const std::string& path);

// A load as the windows and the start-up timers do it: the result, with the wrong-plug-in and
// load-failure messages through warn. True when the file was loaded.
bool LoadVstSettingsFile(TVstFxPlugin& plugin, const BASS_VST_INFO& info, const std::string& path, int slot,
                         const std::function<void(const std::string&)>& warn);
