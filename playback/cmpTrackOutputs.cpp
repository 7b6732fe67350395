/*
 * Keeps one output port per track of the current song and can silence them all. Rebuilding and
 * freeing take the lock exclusively and raise Generation, so a TTrackOutput pointer kept across an
 * unlock must be checked against that count. AllNotesOff takes the lock shared, since it sends
 * through the ports without changing the list. GetOutput and ResetNextIndexes take no lock
 * themselves.
 */
#include "playback/cmpTrackOutputs.h"

#include <mutex>

TTrackOutput::TTrackOutput(TMidiTrackStream* track, int32_t deviceId)
    : Track(track), Port(std::make_unique<TMidiOutputPort>()) {
    Port->SetPortId(deviceId);
    Port->SetActive(true);
}

TTrackOutputs::~TTrackOutputs() {
    FreeOutputs();
}

void TTrackOutputs::SetMidiData(TMidiData* data) {
    if (data == FMidiData) return;
    // The outputs hold pointers to the old song's tracks, so they go before the song is swapped
    // and are rebuilt only if they were active.
    bool active = FActive;
    SetActive(false);
    FMidiData = data;
    SetActive(active);
}

void TTrackOutputs::SetActive(bool value) {
    if (value == FActive) return;
    std::unique_lock lock(Lock);
    ++Generation;
    if (!value) {
        Outputs.clear();
        FActive = false;
        return;
    }
    // Set before the ports open, so that after a raise SetActive(false) still passes the check at
    // the top and frees the outputs already made.
    FActive = true;
    if (FMidiData == nullptr) return;
    for (int i = 0; i < FMidiData->GetTrackCount(); ++i)
        Outputs.push_back(std::make_unique<TTrackOutput>(FMidiData->GetTrack(i), FDefaultOutputPort));
}

void TTrackOutputs::FreeOutputs() {
    std::unique_lock lock(Lock);
    ++Generation;
    Outputs.clear();
}

TTrackOutput* TTrackOutputs::GetOutput(int index) const {
    return index >= 0 && index < GetOutputCount() ? Outputs[index].get() : nullptr;
}

void TTrackOutputs::ResetNextIndexes() {
    for (auto& output : Outputs) output->NextIndex = 0;
}

void TTrackOutputs::AllNotesOff() {
    std::shared_lock lock(Lock);
    bool synthRenders = UseBassMidi && !VSTiActive;
    bool winmm = !UseBassMidi;
    bool vstiRenders = UseBassMidi && VSTiActive;
    bool allPorts =
        synthRenders || (winmm && MultiPortActive) || (vstiRenders && RouterVSTiLoaded && MultiPortActive);
    static constexpr int everyPort[] = {3, 2, 1, 0};
    static constexpr int portZero[] = {0};
    const int* ports = allPorts ? everyPort : portZero;
    int portCount = allPorts ? 4 : 1;
    if (!Outputs.empty()) {
        // One port is enough for the channel messages, because the port number goes with each
        // event; with four ports that covers 64 channels.
        TMidiOutputPort& first = *Outputs[0]->Port;
        for (int p = 0; p < portCount; ++p) {
            for (uint8_t ch = 0; ch < 16; ++ch) {
                // Data bytes 0x00 and 0x40 make the 14-bit value 0x2000, or 8192, the middle of
                // the bend range.
                uint8_t bend[3] = {uint8_t(0xE0 | ch), 0x00, 0x40};
                first.OutputMidiEvent(bend, ports[p]);
                if (!LoopSeeking) {
                    uint8_t notesOff[3] = {uint8_t(0xB0 | ch), 123, 0};
                    first.OutputMidiEvent(notesOff, ports[p]);
                }
                // Left out at the natural end of a song, so that the tails ring out.
                if (!LoopJumping) {
                    uint8_t soundOff[3] = {uint8_t(0xB0 | ch), 120, 0};
                    first.OutputMidiEvent(soundOff, ports[p]);
                }
            }
        }
    }
    for (auto& output : Outputs) output->Port->ReleaseSoundingNotes();
}
