-- Run by ardour7-lua for the plug-in's real-host test: a session on the dummy back end with one
-- MIDI track on RoskelVsti; a parameter set, the session saved, closed, loaded and read again.
-- Every answer is printed as "key value" for the test to read, a line at a time: Ardour may crash
-- while it closes a session, and the lines before must not be lost in a buffer.
io.stdout:setvbuf("line")
local dir, name = os.getenv("ROSKEL_SESSION_DIR"), "roskel"
AudioEngine:set_backend("None (Dummy)", "", "")
create_session(dir, name, 48000)
local info
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.LXVST and p.name == "RoskelVsti" then info = p end
end
if info == nil then print("found 0") close_session() return end
print("found 1")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Synth",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local proc = tracks:front():the_instrument()
local plugin = proc:to_insert():plugin(0)
print("name " .. plugin:name())
print("maker " .. plugin:maker())
print("params " .. plugin:parameter_count())
print("label12 " .. plugin:parameter_label(12))
ARDOUR.LuaAPI.set_processor_param(proc, 1, 0.25)
print("set " .. ARDOUR.LuaAPI.get_processor_param(proc, 1, true))
-- Reset to GM as the host's automation would; the emulator library's log marks where, up to the
-- session's end (the reloaded session's instance resets its own emulators).
local function mark(text)
  local log = io.open(os.getenv("STANDIN_LOG_FILE"), "a")
  log:write(text .. "\n")
  log:close()
end
mark("host sets Reset")
ARDOUR.LuaAPI.set_processor_param(proc, 9, 1)
print("reset " .. ARDOUR.LuaAPI.get_processor_param(proc, 9, true))
Session:save_state("", false, false, false, false, false)
mark("host closes")
close_session()
load_session(dir, name)
local again = Session:route_by_name("Synth"):the_instrument()
print("reloaded " .. ARDOUR.LuaAPI.get_processor_param(again, 1, true))
print("untouched " .. ARDOUR.LuaAPI.get_processor_param(again, 7, true))
print("done")
close_session()
