-- Makes a session with one stereo track: noise, then the plug-in under test.
-- Environment: ARD_DIR, ARD_NAME (the session), ARD_PLUGIN (LV2 URI), ARD_KIND (LV2 or VST3).
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(os.getenv("ARD_DIR"), os.getenv("ARD_NAME"), 48000)
assert(s, "no session")
local tracks = s:new_audio_track(2, 2, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local noise = ARDOUR.LuaAPI.new_luaproc(s, "ACE Noise")
assert(not noise:isnil(), "no noise generator")
track:add_processor_by_index(noise, 0, nil, true)
local kinds = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
local plugin = ARDOUR.LuaAPI.new_plugin(s, os.getenv("ARD_PLUGIN"), kinds[os.getenv("ARD_KIND")], "")
assert(not plugin:isnil(), "no plug-in " .. os.getenv("ARD_PLUGIN"))
track:add_processor_by_index(plugin, 1, nil, true)
s:save_state("", false, false, false, false, false)
close_session()
quit()
