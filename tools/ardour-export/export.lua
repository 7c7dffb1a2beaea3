-- Loads the session and exports its range once with Ardour's built-in WAV preset.
-- Environment: ARD_DIR, ARD_NAME, ARD_OUT (file name), ARD_EXPORT_DIR.
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(os.getenv("ARD_DIR"), os.getenv("ARD_NAME"))
assert(s, "no session")
local e = s:simple_export()
e:set_name(os.getenv("ARD_OUT"))
assert(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV preset")
e:set_folder(os.getenv("ARD_EXPORT_DIR"))
assert(e:run_export(), "export failed")
close_session()
quit()
