// The sound card's SoundFont manager: its devices, loading SoundFont files into the card's banks,
// clearing them and reading preset names. Failures are results, never exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/sfman/SFMan.h"

ORVANEL_EXCEPTION(EOSC_SFManager, Exception);

// The text of a manager result code; empty for 0.
std::string SFManErrorText(SFMANRESULT code);

class TOSC_SFManager {
public:
    TOSC_SFManager() = default;
    ~TOSC_SFManager();
    TOSC_SFManager(const TOSC_SFManager&) = delete;
    TOSC_SFManager& operator=(const TOSC_SFManager&) = delete;

    // 0 opened, 1 no library, 500 no "SFManager" entry, 501 the main table was refused.
    int Open();
    int GetDeviceCount();
    // True when a device's capabilities could not be read; the names listed until then stay.
    bool GetDeviceNames(std::vector<std::string>& names, bool withIndex);
    // 0 opened, 1 the library refused, 502 no such device (the open device is left alone).
    int OpenDevice(int index);
    bool CloseDevice();
    // True on failure.
    bool LoadBank(int bank, const std::string& path);
    // 1 on failure, 0 on success.
    int ClearBank(int bank);
    // True on failure; the name is then "---".
    bool GetPresetName(int bank, int preset, std::string& name);
    bool HasError() const { return FLastResult != 0; }
    std::string GetErrorText() const { return SFManErrorText(FLastResult); }

    int32_t Device() const { return FDevice; }
    bool DeviceOpen() const { return FDeviceOpen; }
    SFMANRESULT LastResult() const { return FLastResult; }

    bool RequestSecondTable = false;
    bool RequestExtendedTable = true;

private:
    void Release();
    // False, with "Load Dll Failed" as the result, while no main table is held.
    bool Ready();

    void* FModule = nullptr;
    TSFManQuery* FEntry = nullptr;
    TSFManTable FMainTable = nullptr;
    TSFManTable FSecondTable = nullptr;
    TSFManTable FExtendedTable = nullptr;
    int32_t FDevice = -1;
    uint64_t FExtendedDevice = 0;
    uint64_t FExtendedBank = 0;
    bool FDeviceOpen = false;
    SFMANRESULT FLastResult = 0;
};
