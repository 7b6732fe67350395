// Debian's plug-ins saved and loaded through the settings files on the real libbass_vst.so:
// chunk banks (ZynAddSubFX, Dragonfly) and a program bank (MVerb), read back equal after a change,
// and each file read by an independent reader of the format (Python's struct).
#include "VstWindowsFixture.h"

#include <cstdio>
#include <filesystem>

#include "dialogs/DVstFxStore.h"
#include "tests/bass_vst/VstPlugins.h"

namespace {

// What a reader of our own in Python makes of the file: kind, ID, programs, and per program its
// count and first value; or the chunk length.
std::string PythonReading(const std::string& path) {
    const std::string script =
        "import struct,sys\n"
        "b=open(sys.argv[1],'rb').read()\n"
        "magic,size,kind,ver,uid,pver,n=struct.unpack('>4sI4sIIII',b[:28])\n"
        "assert magic==b'CcnK' and size==len(b)-8\n"
        "out=[kind.decode(),'%08x'%uid,str(n)]\n"
        "if kind==b'FBCh':\n"
        "  (l,)=struct.unpack('>I',b[156:160]); assert l==len(b)-160; out.append('chunk %d'%l)\n"
        "else:\n"
        "  o=156\n"
        "  for p in range(n):\n"
        "    m,s,k,v,u,pv,c=struct.unpack('>4sI4sIIII',b[o:o+28]); assert m==b'CcnK' and k==b'FxCk' and "
        "s==c*4+48\n"
        "    vals=struct.unpack('>%df'%c,b[o+56:o+56+4*c]); out.append('%d:%.4f'%(c,vals[0] if c else 0)); "
        "o+=56+4*c\n"
        "  assert o==len(b)\n"
        "print(' '.join(out))\n";
    std::string command = "python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + path + "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

TEST_F(VstWindows, DebianPluginsSaveChangeAndLoadBack) {
    struct Peer {
        std::string Path;
        bool Instrument;
        const char* Kind;
    } peers[] = {{ZynAddSubFX, true, "FBCh"}, {MVerb, false, "FxBk"}, {DragonflyRoom, false, "FBCh"}};
    TempFolder dir;
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.Path);
        if (!std::filesystem::exists(peer.Path)) continue;
        KeepMapped(peer.Path);
        DWORD handle = 0;
        BASS_VST_INFO info{};
        if (peer.Instrument) {
            handle = BASS_VST_ChannelCreate(44100, 2, peer.Path.c_str(), 0);
        } else {
            handle = BASS_VST_ChannelSetDSP(BassStream, peer.Path.c_str(), 0, 1);
        }
        ASSERT_NE(handle, 0u);
        ASSERT_TRUE(BASS_VST_GetInfo(handle, &info));
        TBassVstFxPlugin plugin(handle);
        const std::string file = dir.File(std::filesystem::path(peer.Path).stem().string() + ".fxb");
        WriteVstSettingsFile(plugin, info, file);
        const std::string reading = PythonReading(file);
        EXPECT_EQ(reading.substr(0, 4), peer.Kind) << reading;
        char id[16];
        std::snprintf(id, sizeof id, "%08x", info.uniqueID);
        EXPECT_NE(reading.find(id), std::string::npos) << reading;

        // A parameter of the current program changed, then the file brings the old value back.
        const float before = BASS_VST_GetParam(handle, 0);
        BASS_VST_SetParam(handle, 0, before > 0.5f ? 0.1f : 0.9f);
        ASSERT_NE(BASS_VST_GetParam(handle, 0), before);
        EXPECT_EQ(ReadVstSettingsFile(plugin, info, file), TVstSettingsResult::Loaded);
        EXPECT_NEAR(BASS_VST_GetParam(handle, 0), before, 1e-4);

        if (peer.Instrument)
            BASS_VST_ChannelFree(handle);
        else
            BASS_VST_ChannelRemoveDSP(BassStream, handle);
    }
}

} // namespace
