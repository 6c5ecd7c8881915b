-- Saves and reopens an Ardour session holding the plug-in, and checks that it
-- comes back as it was saved: every parameter, and the sound.
--
-- Run by ardour_reopen.sh, with ardour7-lua (headless Ardour, dummy backend):
--   ardour7-lua ardour_reopen.lua SESSION_DIR PROGRAM PARAMETER VALUE TOLERANCE_DB
-- PROGRAM is the number of a factory program chosen from Ardour's preset list
-- first (0: none); PARAMETER (by name) is then set to VALUE (normalised).
--
-- Signal path of the one track: noise generator -> plug-in -> capture (Ardour's
-- own inline scope, whose ring buffer we read). The level is measured in the
-- path because Session:simple_export() corrupts the heap in Ardour 7.3.

local session_dir, program, parameter_name, value, tolerance_db =
  arg[1], tonumber (arg[2]), arg[3], tonumber (arg[4]), tonumber (arg[5])

local session_name = "reopen"
local track_name = "Filter"
local plugin_name = "Cutoff Velvanne"
-- The level is the RMS over this much of the latest audio; the S&H LFO of
-- some programs steps about 9 times a second, so it takes a couple of seconds.
local measure_seconds = 2.0
-- Audio run after a change before measuring: smoothing and filter settle.
local settle_seconds = 1.0
-- Normalised values come back through Ardour's XML as decimal text.
local value_tolerance = 1e-5

local function say (...) print ("reopen: " .. string.format (...)) end

local function fail (...)
  print ("FAIL: " .. string.format (...))
  error ("test failed", 0)
end

-- Polls a condition; nothing here waits a fixed time for something to happen.
local function wait_until (what, timeout_seconds, condition)
  local step_us = 10000
  local waited_us = 0
  while not condition () do
    if waited_us >= timeout_seconds * 1e6 then
      fail ("no %s within %g s", what, timeout_seconds)
    end
    ARDOUR.LuaAPI.usleep (step_us)
    waited_us = waited_us + step_us
  end
end

-- The track's plug-ins, found again after a reopen.
local function chain ()
  local route = Session:route_by_name (track_name)
  if route:isnil () then fail ("no track '%s' in the session", track_name) end
  local insert = route:nth_plugin (1)
  if insert:isnil () or insert:display_name () ~= plugin_name then
    fail ("the track's second plug-in is not %s", plugin_name)
  end
  return {
    proc = insert,
    plugin = insert:to_insert ():plugin (0),
    capture = route:nth_plugin (2):to_insert ():plugin (0):to_luaproc ():shmem (),
  }
end

-- Ardour's control values and parameter names, by index from 0.
local function parameters (c)
  local values, names = {}, {}
  for i = 0, c.plugin:parameter_count () - 1 do
    names[i] = c.plugin:parameter_label (i)
    values[i] = ARDOUR.LuaAPI.get_processor_param (c.proc, i, true)
  end
  return values, names
end

-- Lets audio run while reading every control, as Ardour's GUI does while it
-- shows them. Reading matters: a value the plug-in reported reaches its
-- controller, and from there its processor, only when Ardour reads it
-- (VST3PI::get_parameter), which a headless session otherwise never does.
local function run_audio (c, seconds)
  local samples = seconds * Session:nominal_sample_rate ()
  local start = AudioEngine:processed_samples ()
  wait_until (string.format ("%g s of audio processed", seconds), 30 + 10 * seconds, function ()
    parameters (c)
    return AudioEngine:processed_samples () - start >= samples
  end)
end

local function parameter_index (c, name)
  local _, names = parameters (c)
  for i, n in pairs (names) do
    if n == name then return i end
  end
  fail ("%s has no parameter '%s'", plugin_name, name)
end

-- RMS level in dB of both channels over the latest audio in the capture's
-- ring: int 0 is the write position, ints 1..3 rate, ring length and
-- channels, the channels' rings follow from float 4 (array () counts from 1).
local function level_db (c)
  local ints = c.capture:to_int (0):array ()
  local write_pos, rate, ring, channels = ints[1], ints[2], ints[3], ints[4]
  local n = math.floor (measure_seconds * rate)
  local sum = 0
  for ch = 0, channels - 1 do
    local samples = c.capture:to_float (4 + ring * ch):array ()
    for k = write_pos - n, write_pos - 1 do
      local x = samples[k % ring + 1]
      sum = sum + x * x
    end
  end
  return 10 * math.log (sum / (n * channels) + 1e-30, 10)
end

local function values_text (values, names)
  local parts = {}
  for i = 0, #values do parts[#parts + 1] = string.format ("%s=%.4f", names[i], values[i]) end
  return table.concat (parts, " ")
end

-- Build the session ------------------------------------------------------------

if not create_session (session_dir, session_name, 48000) then
  fail ("Ardour could not create a session in %s", session_dir)
end

local track = Session:new_audio_track (2, 2, nil, 1, track_name, -1, ARDOUR.TrackMode.Normal, false):front ()
track:input ():disconnect_all (nil)

local plugin = ARDOUR.LuaAPI.new_plugin (Session, plugin_name, ARDOUR.PluginType.VST3, "")
if plugin:isnil () then fail ("Ardour does not know the VST3 plug-in %s (is its cache indexed?)", plugin_name) end
for position, proc in ipairs ({
  ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise"),
  plugin,
  ARDOUR.LuaAPI.new_luaproc (Session, "ACE Inline Scope"),
}) do
  if proc:isnil () or track:add_processor_by_index (proc, position - 1, nil, true) ~= 0 then
    fail ("could not put plug-in %d on the track", position)
  end
end

local c = chain ()
run_audio (c, 0.1)

if program > 0 then
  -- As the preset menu does: Ardour's preset record for the factory program, loaded.
  local uri = string.format ("VST3-P:%s:%04d", c.plugin:get_info ().unique_id, program - 1)
  local preset = c.plugin:preset_by_uri (uri)
  if not preset or not preset.valid then fail ("Ardour lists no factory program %s", uri) end
  local before = parameters (c)
  if not c.plugin:load_preset (preset) then fail ("Ardour could not load program '%s'", preset.label) end
  say ("program '%s' loaded", preset.label)
  -- The controls follow once the plug-in has reported the program's values.
  wait_until ("parameter change after the program", 10, function ()
    local now = parameters (c)
    for i, v in pairs (now) do
      if math.abs (v - before[i]) > value_tolerance then return true end
    end
    return false
  end)
  run_audio (c, settle_seconds)
end

local index = parameter_index (c, parameter_name)
if not ARDOUR.LuaAPI.set_processor_param (c.proc, index, value) then
  fail ("Ardour did not take %s = %g", parameter_name, value)
end
run_audio (c, settle_seconds + measure_seconds)

local saved_values, names = parameters (c)
local saved_level = level_db (c)
if math.abs (saved_values[index] - value) > value_tolerance then
  fail ("%s reads %.4f right after it was set to %g", parameter_name, saved_values[index], value)
end
say ("before saving: %.2f dB; %s", saved_level, values_text (saved_values, names))

-- Save, close, reopen --------------------------------------------------------

if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("Ardour could not save the session") end
Session:close ()
if not load_session (session_dir, session_name) then fail ("Ardour could not reopen the session") end

c = chain ()
run_audio (c, settle_seconds + measure_seconds)
local reopened_values = parameters (c)
local reopened_level = level_db (c)
say ("after reopening: %.2f dB; %s", reopened_level, values_text (reopened_values, names))

local problems = {}
for i = 0, #saved_values do
  if math.abs (reopened_values[i] - saved_values[i]) > value_tolerance then
    problems[#problems + 1] = string.format ("%s reads %.4f, saved %.4f", names[i], reopened_values[i], saved_values[i])
  end
end
local difference = reopened_level - saved_level
if math.abs (difference) > tolerance_db then
  problems[#problems + 1] = string.format ("the level is %+.2f dB off the saved session's (allowed %g dB)", difference, tolerance_db)
end
if #problems > 0 then fail ("the reopened session is not as saved: %s", table.concat (problems, "; ")) end

say ("PASS: every parameter as saved, level %+.2f dB of the saved session's", difference)
