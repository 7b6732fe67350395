/*
 * Presents an ALSA card's simple mixer elements as lines and controls, and reports value changes
 * from a watch thread. The back end opens a card by its place in the card list and gives the mixer
 * handle to a TAlsaMixerDevice, which builds its lines once and then starts the thread. Control
 * calls and the thread share the mixer handle under FLock. The lines stay unchanged after
 * construction, so they are read without it.
 */
#include <algorithm>
#include <alsa/asoundlib.h>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "platform/libnotices/LibraryNotices.h"
#include "platform/winmm/Mixer.h"

namespace {

// The simple mixer has no lines, so they are made from its elements: destination 0 is the card's
// output (the "Master" or "Speaker" element, with the "Bass" and "Treble" tone elements), its
// sources are the other playback elements; destination 1, when the card records, is its input.
const char* const MainElements[] = {"Master", "Speaker"};
// A source whose element has one of these exact names is reported as a synthesizer line.
const char* const SynthElements[] = {"Synth", "MIDI", "Wavetable", "FM"};

// One element can give two of these, a volume and a mute, with the same Elem but different ids.
struct TAlsaControl {
    uint32_t Id = 0;
    uint32_t Type = 0;
    uint32_t Flags = 0;
    snd_mixer_elem_t* Elem = nullptr;
    // The element's own raw volume range, not scaled to 0..65535; a mute runs from 0 to 1.
    long Min = 0, Max = 0;
    uint32_t ElemChannels = 1; // 1 for a mono element, else 2 (front left and right)
};

// Positions in the vectors are the line numbers callers use, so the order set by BuildLines is
// part of the line ids. Sources is filled for the output destination only.
struct TAlsaLine {
    uint32_t ComponentType = 0;
    uint32_t Channels = 2;
    std::string Name;
    std::vector<TAlsaControl> Controls;
    std::vector<TAlsaLine> Sources;
};

std::vector<int> CardNumbers() {
    std::vector<int> cards;
    RouteAlsaAndJackMessages();
    // -1 asks for the first card, and ALSA sets it back to -1 after the last. Card numbers may
    // have gaps: with cards 0 and 2 the result is {0, 2}, so mixer device 1 is card 2.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) cards.push_back(card);
    return cards;
}

bool NameIs(snd_mixer_elem_t* e, const char* name) {
    // Elements can share a name and differ by index. Only index 0 matches, so a second "Master" is
    // treated as an ordinary source.
    return snd_mixer_selem_get_index(e) == 0 && std::strcmp(snd_mixer_selem_get_name(e), name) == 0;
}

// Elements with more than two channels, such as surround ones, also count as 2.
uint32_t ElemChannels(snd_mixer_elem_t* e) {
    return snd_mixer_selem_is_playback_mono(e) ||
                   !snd_mixer_selem_has_playback_channel(e, SND_MIXER_SCHN_FRONT_RIGHT)
               ? 1
               : 2;
}

// Channels past the element's last one fall back to it: on a mono element channel 1 reads front
// left, on a stereo one channel 3 reads front right.
snd_mixer_selem_channel_id_t Channel(const TAlsaControl& c, uint32_t i) {
    return static_cast<snd_mixer_selem_channel_id_t>(SND_MIXER_SCHN_FRONT_LEFT +
                                                     std::min(i, c.ElemChannels - 1));
}

class TAlsaMixerDevice : public TMixerDevice {
public:
    TAlsaMixerDevice(snd_mixer_t* mixer, std::string name, TMixerNotify notify)
        : FMixer(mixer), FName(std::move(name)), FNotify(std::move(notify)) {
        // The lines must be complete before the thread starts, since ElemChanged walks them.
        // Without an eventfd no thread runs: the controls still work, but no change notices come.
        BuildLines();
        FStop = eventfd(0, EFD_CLOEXEC);
        if (FStop >= 0) FThread = std::thread([this] { Watch(); });
    }

    ~TAlsaMixerDevice() override {
        if (FThread.joinable()) {
            uint64_t one = 1;
            if (write(FStop, &one, sizeof one) != sizeof one) {
                // cannot happen on an eventfd below its limit; the join would then wait forever
            }
            // The thread uses the mixer, the lines and FNotify, so it must have ended before the
            // mixer is closed and the members go.
            FThread.join();
        }
        if (FStop >= 0) close(FStop);
        snd_mixer_close(FMixer);
    }

    MMRESULT GetDevCaps(MIXERCAPS& caps) override {
        caps.szPname = FName;
        caps.cDestinations = static_cast<uint32_t>(FDestinations.size());
        return MMSYSERR_NOERROR;
    }

    MMRESULT GetLineInfo(MIXERLINE& line, uint32_t flags) override {
        if (line.dwDestination >= FDestinations.size()) return MIXERR_INVALLINE;
        const TAlsaLine& dest = FDestinations[line.dwDestination];
        if (flags == MIXER_GETLINEINFOF_DESTINATION) {
            // The low half of a line id is the destination and the high half the source, with
            // 0xFFFF for the destination itself. Destination 1 is 0xFFFF0001; source 2 of
            // destination 0 is 0x00020000.
            Fill(line, dest, 0xFFFF0000u | line.dwDestination);
            return MMSYSERR_NOERROR;
        }
        if (line.dwSource >= dest.Sources.size()) return MIXERR_INVALLINE;
        Fill(line, dest.Sources[line.dwSource], (line.dwSource << 16) | line.dwDestination);
        return MMSYSERR_NOERROR;
    }

    MMRESULT GetLineControl(uint32_t lineId, uint32_t controlType, MIXERCONTROL& control) override {
        // Splits the id made by GetLineInfo: 0x00020000 gives d = 0 and s = 2.
        uint32_t d = lineId & 0xFFFF, s = lineId >> 16;
        if (d >= FDestinations.size()) return MIXERR_INVALLINE;
        const TAlsaLine* line = &FDestinations[d];
        if (s != 0xFFFF) {
            if (s >= line->Sources.size()) return MIXERR_INVALLINE;
            line = &line->Sources[s];
        }
        for (const auto& c : line->Controls) {
            if (c.Type != controlType) continue;
            control.dwControlID = c.Id;
            control.dwControlType = c.Type;
            control.fdwControl = c.Flags;
            // Zero items means one plain value per channel, which is why the detail calls index
            // paDetails by channel alone.
            control.cMultipleItems = 0;
            control.lMinimum = static_cast<int32_t>(c.Min);
            control.lMaximum = static_cast<int32_t>(c.Max);
            control.szName = snd_mixer_selem_get_name(c.Elem);
            return MMSYSERR_NOERROR;
        }
        return MIXERR_INVALCONTROL;
    }

    MMRESULT GetControlDetails(MIXERCONTROLDETAILS& details) override {
        const TAlsaControl* c = Find(details.dwControlID);
        if (!c) return MIXERR_INVALCONTROL;
        std::lock_guard lock(FLock);
        for (uint32_t i = 0; i < details.cChannels; ++i) {
            int err;
            long v = 0;
            if (c->Type == MIXERCONTROL_CONTROLTYPE_MUTE) {
                int on = 1;
                err = snd_mixer_selem_get_playback_switch(c->Elem, Channel(*c, i), &on);
                // ALSA's switch is on when sound passes, a mute is 1 when it does not, so the
                // value is inverted here and again when written.
                v = on ? 0 : 1;
            } else {
                err = snd_mixer_selem_get_playback_volume(c->Elem, Channel(*c, i), &v);
            }
            if (err < 0) return MMSYSERR_ERROR;
            details.paDetails[i] = static_cast<int32_t>(v);
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT SetControlDetails(const MIXERCONTROLDETAILS& details) override {
        const TAlsaControl* c = Find(details.dwControlID);
        if (!c) return MIXERR_INVALCONTROL;
        std::lock_guard lock(FLock);
        // A single value applies to every channel of the element. Otherwise channels are written
        // one by one and surplus values are ignored: 4 values on a stereo element write the first
        // 2, and 2 values on a mono one write the first.
        bool all = details.cChannels == 1;
        uint32_t count = all ? 1 : std::min(details.cChannels, c->ElemChannels);
        for (uint32_t i = 0; i < count; ++i) {
            int err;
            if (c->Type == MIXERCONTROL_CONTROLTYPE_MUTE) {
                int on = details.paDetails[i] ? 0 : 1;
                err = all ? snd_mixer_selem_set_playback_switch_all(c->Elem, on)
                          : snd_mixer_selem_set_playback_switch(c->Elem, Channel(*c, i), on);
            } else {
                // Out-of-range volumes are limited, not refused: with a range of 0..87, a value of
                // 100 sets 87.
                long v = std::clamp<long>(details.paDetails[i], c->Min, c->Max);
                err = all ? snd_mixer_selem_set_playback_volume_all(c->Elem, v)
                          : snd_mixer_selem_set_playback_volume(c->Elem, Channel(*c, i), v);
            }
            // Channels written before the failing one keep their new value.
            if (err < 0) return MMSYSERR_ERROR;
        }
        return MMSYSERR_NOERROR;
    }

private:
    static void Fill(MIXERLINE& line, const TAlsaLine& a, uint32_t lineId) {
        line.dwLineID = lineId;
        line.dwComponentType = a.ComponentType;
        line.cChannels = a.Channels;
        line.cConnections = static_cast<uint32_t>(a.Sources.size());
        line.cControls = static_cast<uint32_t>(a.Controls.size());
        line.szName = a.Name;
    }

    // Makes a control of the given type from an element and hooks the element up for change
    // notices.
    void Add(TAlsaLine& line, snd_mixer_elem_t* e, uint32_t type) {
        TAlsaControl c;
        // Ids start at 1 and are unique across all lines of the device, so Find needs no line id.
        c.Id = ++FLastId;
        c.Type = type;
        c.Elem = e;
        c.ElemChannels = ElemChannels(e);
        if (type == MIXERCONTROL_CONTROLTYPE_MUTE) {
            c.Max = 1;
            // Uniform means that the channels cannot be set apart, either because there is just
            // one or because ALSA joins them.
            if (c.ElemChannels == 1 || snd_mixer_selem_has_playback_switch_joined(e))
                c.Flags = MIXERCONTROL_CONTROLF_UNIFORM;
        } else {
            snd_mixer_selem_get_playback_volume_range(e, &c.Min, &c.Max);
            if (c.ElemChannels == 1 || snd_mixer_selem_has_playback_volume_joined(e))
                c.Flags = MIXERCONTROL_CONTROLF_UNIFORM;
        }
        line.Controls.push_back(c);
        snd_mixer_elem_set_callback(e, ElemChanged);
        // ALSA keeps this pointer for ElemChanged, so the device must stay at its address while
        // the mixer is open. Adding a volume and a mute for one element sets the same callback
        // twice, which changes nothing.
        snd_mixer_elem_set_callback_private(e, this);
    }

    void AddVolumeAndMute(TAlsaLine& line, snd_mixer_elem_t* e) {
        if (snd_mixer_selem_has_playback_volume(e)) Add(line, e, MIXERCONTROL_CONTROLTYPE_VOLUME);
        if (snd_mixer_selem_has_playback_switch(e)) Add(line, e, MIXERCONTROL_CONTROLTYPE_MUTE);
    }

    // Sorts the active elements into the output line, its sources and, if anything can record, an
    // input line.
    void BuildLines() {
        std::vector<snd_mixer_elem_t*> elems;
        for (auto* e = snd_mixer_first_elem(FMixer); e; e = snd_mixer_elem_next(e))
            if (snd_mixer_selem_is_active(e)) elems.push_back(e);
        auto find = [&](const char* name) -> snd_mixer_elem_t* {
            for (auto* e : elems)
                if (NameIs(e, name)) return e;
            return nullptr;
        };
        snd_mixer_elem_t* main = nullptr;
        // The earlier name wins. On a card with both, "Master" is the main element and "Speaker"
        // becomes a source.
        for (const char* name : MainElements)
            if (!main) main = find(name);
        snd_mixer_elem_t* bass = find("Bass");
        snd_mixer_elem_t* treble = find("Treble");

        TAlsaLine out;
        out.ComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        // Without a main element the output line still exists, so destination 0 is always there to
        // hold the sources and tone controls.
        out.Name = main ? snd_mixer_selem_get_name(main) : "Speakers";
        out.Channels = main ? ElemChannels(main) : 2;
        if (main) AddVolumeAndMute(out, main);
        if (bass && snd_mixer_selem_has_playback_volume(bass)) Add(out, bass, MIXERCONTROL_CONTROLTYPE_BASS);
        if (treble && snd_mixer_selem_has_playback_volume(treble))
            Add(out, treble, MIXERCONTROL_CONTROLTYPE_TREBLE);

        bool records = false;
        for (auto* e : elems) {
            // Tested before the skips below, so that a main or capture-only element also counts as
            // a sign that the card records.
            if (snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e))
                records = true;
            if (e == main || e == bass || e == treble) continue;
            // Capture-only elements have nothing to control on the output side and get no source
            // line.
            if (!snd_mixer_selem_has_playback_volume(e) && !snd_mixer_selem_has_playback_switch(e)) continue;
            TAlsaLine src;
            src.ComponentType = MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
            for (const char* name : SynthElements)
                if (NameIs(e, name)) src.ComponentType = MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER;
            if (NameIs(e, "PCM")) src.ComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
            src.Name = snd_mixer_selem_get_name(e);
            src.Channels = ElemChannels(e);
            AddVolumeAndMute(src, e);
            out.Sources.push_back(std::move(src));
        }
        // The output goes in first, which makes it destination 0 and the input destination 1.
        FDestinations.push_back(std::move(out));
        if (records) {
            // The input line has no controls or sources; it only shows that the card can record.
            TAlsaLine in;
            in.ComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
            in.Name = "Capture";
            FDestinations.push_back(std::move(in));
        }
    }

    // Searches each destination and its sources; null for an unknown id, including 0. The pointer
    // stays valid for the device's life because the vectors no longer change.
    const TAlsaControl* Find(uint32_t id) const {
        for (const auto& d : FDestinations) {
            for (const auto& c : d.Controls)
                if (c.Id == id) return &c;
            for (const auto& s : d.Sources)
                for (const auto& c : s.Controls)
                    if (c.Id == id) return &c;
        }
        return nullptr;
    }

    // Called by ALSA from snd_mixer_handle_events, on the watch thread with FLock held. FNotify
    // must therefore not call back into this device's control reads or writes.
    static int ElemChanged(snd_mixer_elem_t* e, unsigned int mask) {
        // The remove mask has all bits set, the value bit included, so it must be compared as a
        // whole before that bit is tested.
        if (mask == SND_CTL_EVENT_MASK_REMOVE || !(mask & SND_CTL_EVENT_MASK_VALUE)) return 0;
        auto* self = static_cast<TAlsaMixerDevice*>(snd_mixer_elem_get_callback_private(e));
        for (const auto& d : self->FDestinations) {
            for (const auto& c : d.Controls)
                if (c.Elem == e) self->FNotify(c.Id);
            for (const auto& s : d.Sources)
                for (const auto& c : s.Controls)
                    if (c.Elem == e) self->FNotify(c.Id);
        }
        return 0;
    }

    // The layer's own thread: waits on the mixer's descriptors and turns what the card announces
    // into change notices. It ends when the device closes or the card goes away.
    void Watch() {
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(FLock);
            int n = snd_mixer_poll_descriptors_count(FMixer);
            // Slot 0 is for the stop event and the mixer's descriptors follow: 1 descriptor gives
            // 2 slots. If they cannot be read, the thread waits for the stop event alone.
            fds.resize(size_t(std::max(n, 0)) + 1);
            if (n > 0 && snd_mixer_poll_descriptors(FMixer, &fds[1], unsigned(n)) < 0) fds.resize(1);
        }
        fds[0] = {FStop, POLLIN, 0};
        for (;;) {
            // Waits without FLock, so callers can use the mixer while nothing happens.
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before taking the lock or touching the mixer, so a closing device ends the
            // thread at once.
            if (fds[0].revents) return;
            std::lock_guard lock(FLock);
            unsigned short revents = 0;
            snd_mixer_poll_descriptors_revents(FMixer, &fds[1], unsigned(fds.size() - 1), &revents);
            // A card that has gone keeps reporting these, so going on would make poll return at
            // once, again and again.
            if (revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            if (revents & POLLIN) snd_mixer_handle_events(FMixer);
        }
    }

    // Owned by the device, which closes it in the destructor.
    snd_mixer_t* FMixer;
    std::string FName;
    TMixerNotify FNotify;
    std::vector<TAlsaLine> FDestinations;
    uint32_t FLastId = 0;
    std::mutex FLock; // the mixer handle is shared by the caller's thread and the watch thread
    int FStop = -1;
    std::thread FThread;
};

// Keeps no card list: both methods scan again, so device numbers follow the cards present at the
// time of the call.
class TAlsaMixerBackend : public TMixerBackend {
public:
    uint32_t DeviceCount() override { return static_cast<uint32_t>(CardNumbers().size()); }

    MMRESULT Open(uint32_t device, TMixerNotify notify, std::unique_ptr<TMixerDevice>& opened) override {
        auto cards = CardNumbers();
        if (device >= cards.size()) return MMSYSERR_BADDEVICEID;
        int card = cards[device];
        std::string hw = "hw:" + std::to_string(card);
        snd_mixer_t* mixer = nullptr;
        if (snd_mixer_open(&mixer, 0) < 0) return MMSYSERR_ERROR;
        if (snd_mixer_attach(mixer, hw.c_str()) < 0 ||
            snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0) {
            // Once snd_mixer_open has succeeded, a failed step must close the mixer here, as no
            // device owns it yet.
            snd_mixer_close(mixer);
            return MMSYSERR_NODRIVER;
        }
        // The "hw:" name stands in when the card's name cannot be read.
        std::string name = hw;
        char* cardName = nullptr;
        if (snd_card_get_name(card, &cardName) == 0 && cardName) {
            name = cardName;
            // ALSA allocates the name with malloc and leaves freeing it to the caller.
            free(cardName);
        }
        // From here the device owns the mixer handle.
        opened = std::make_unique<TAlsaMixerDevice>(mixer, std::move(name), std::move(notify));
        return MMSYSERR_NOERROR;
    }
};

} // namespace

// Opens no card; that happens in Open.
std::shared_ptr<TMixerBackend> CreateAlsaMixerBackend() {
    return std::make_shared<TAlsaMixerBackend>();
}
