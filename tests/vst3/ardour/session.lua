-- A headless Ardour session that runs audio through Velloran (VST 3):
--   ardour7-lua session.lua SESSION-FOLDER SECONDS DEVICE
-- DEVICE is the dummy backend's input signal. Track "Reverb" takes it through
-- Velloran; track "Capture" records Reverb's output, so the files it writes
-- are what the plug-in made. Prints the recorded region's length.
local dir, seconds, device = arg[1], tonumber(arg[2]), arg[3]
local backend = assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
backend:set_device_name(device)
backend:set_sample_rate(48000)
backend:set_buffer_size(256)
assert(AudioEngine:start(false) == 0, "the engine did not start")
assert(create_session(dir, "velloran", 48000), "create_session failed")

local NoGroup = PBD.GroupControlDisposition.NoGroup
local function track(name)
  return Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal):front()
end
local reverb, capture = track("Reverb"), track("Capture")
reverb:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, NoGroup)
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Velloran", ARDOUR.PluginType.VST3, "")
assert(not plugin:isnil(), "Ardour knows no VST3 plug-in named Velloran")
assert(reverb:add_processor_by_index(plugin, 0, nil, true), "Velloran could not be inserted")

reverb:input():disconnect_all(nil)
reverb:input():audio(0):connect("system:capture_1")
reverb:input():audio(1):connect("system:capture_2")
capture:input():disconnect_all(nil)
for c = 0, 1 do capture:input():audio(c):connect(reverb:output():audio(c):name()) end
capture:rec_enable_control():set_value(1, NoGroup)

Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(seconds)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(1)
Session:save_state("", false, false, false, false, false)
for region in capture:playlist():region_list():iter() do
  print("recorded", region:name(), region:length():samples())
end
close_session()
