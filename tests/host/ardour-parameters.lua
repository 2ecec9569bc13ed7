-- Run by ardour-parameters.sh in Ardour's own Lua interpreter (ardour7-lua), on Ardour's "None (Dummy)"
-- backend, once per phase (ZELVO_PHASE):
--   make: a session (ZELVO_SESSION) with a mono audio track holding the plug-in twice, as LV2 and as
--         VST3; Threshold, Range and Release set away from their defaults; saved.
--   load: the same session opened by a new process.
-- Either way it prints what Ardour reads for each of the plug-in's parameters, one line each:
--   value FORMAT KIND NAME VALUE
-- (KIND "port" for a control Ardour keeps the value of itself, "property" for an LV2 patch property),
-- then "ids ROUTE PROCESSOR" for the LV2's insert and "done" when nothing failed on the way.

local dir, phase = os.getenv("ZELVO_SESSION"), os.getenv("ZELVO_PHASE")
local lv2_uri, vst3_name = os.getenv("ZELVO_LV2_URI"), os.getenv("ZELVO_VST3_NAME")

-- a sound engineer's values, none of them a default: -41 dB, 23 dB, 321 ms
local plain = { threshold = -41, range = 23, release = 321 }
-- Ardour drives a VST3 parameter by its normalised value: the plug-in's threshold and range are linear
-- over -80..0 and 0..80 dB, its release logarithmic over 5..4000 ms
local normalised = { threshold = (-41 + 80) / 80, range = 23 / 80,
                     release = math.log (321 / 5) / math.log (4000 / 5) }

local s
if phase == "make" then
	s = create_session (dir, "zelvo", 48000)
	assert (s, "no session made")
	local track = s:new_audio_track (1, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order,
	                                 ARDOUR.TrackMode.Normal, true, false):front ()
	for _, p in ipairs ({ { lv2_uri, ARDOUR.PluginType.LV2, "LV2" },
	                      { vst3_name, ARDOUR.PluginType.VST3, "VST3" } }) do
		local insert = ARDOUR.LuaAPI.new_plugin (s, p[1], p[2], "")
		assert (not insert:isnil (), "Ardour does not know the " .. p[3] .. " plug-in " .. p[1])
		assert (track:add_processor_by_index (insert, -1, nil, true) == 0, "the " .. p[3] .. " would not go on the track")
	end
else
	s = load_session (dir, "zelvo")
	assert (s, "the session would not load")
end

local track = s:route_by_name ("Take")
assert (not track:isnil (), "no track")

-- the plug-in's own name for an Ardour control: a VST3 parameter's or LV2 port's label, or an LV2
-- property's URI after the plug-in's
local function parameter_name (control)
	local name = control:name ():lower ()
	return (name:gsub ("^property%-" .. lv2_uri:lower ():gsub ("%p", "%%%0") .. ":", ""))
end

local function each_parameter (fn)
	local i = 0
	while true do
		local proc = track:nth_plugin (i)
		if proc:isnil () then break end
		local format = proc:to_plugininsert ():type () == ARDOUR.PluginType.LV2 and "LV2" or "VST3"
		local controls = proc:to_automatable ()
		for param in controls:all_automatable_params ():iter () do
			local kind = param:type () == ARDOUR.AutomationType.PluginAutomation and "port" or "property"
			local control = controls:automation_control (param, false)
			if not control:isnil () and control:name () ~= "hidden" then
				fn (proc, format, kind, parameter_name (control), control)
			end
		end
		i = i + 1
	end
	assert (i == 2, "expected the plug-in twice on the track, found " .. i .. " plug-ins")
end

if phase == "make" then
	each_parameter (function (proc, format, kind, name, control)
		if plain[name] then
			control:set_value (format == "VST3" and normalised[name] or plain[name], PBD.GroupControlDisposition.NoGroup)
		end
	end)
	-- an LV2 property reaches the plug-in as a message in the next process cycle: let the engine run a
	-- few cycles before the plug-in is asked for its state (polled, up to a minute)
	local engine = s:engine ()
	local from = engine:processed_samples ()
	for _ = 1, 600 do
		if engine:processed_samples () > from + 8 * 8192 then break end
		sleep (0.1)
	end
	assert (engine:processed_samples () > from, "the engine never ran")
	assert (s:save_state ("", false, false, false, false, false) == 0, "the session was not saved")
end

each_parameter (function (proc, format, kind, name, control)
	print (string.format ("value %s %s %s %.6f", format, kind, name, control:get_value ()))
	if format == "LV2" then
		print ("ids " .. track:to_stateful ():id ():to_s () .. " " .. proc:to_stateful ():id ():to_s ())
	end
end)

close_session ()
print ("done")
quit ()
