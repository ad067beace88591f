-- padstorm's side in Neovim: the game's buffer, the keys, the frames.
--
-- The padstorm program runs this file in the Neovim it plays in (it
-- carries a copy made when it was built) with its channel and whether the
-- game wants a window of its own, which starts the game (start below);
-- then it calls put(buffer, runs, whole) for every frame, and over(channel)
-- when its game has ended. Running it again keeps the games already
-- playing: everything lives in the module table package.loaded['padstorm.game'],
-- and nothing in the user's global names. The program sends game_buffer.lua
-- with it (as package.preload's), for a Neovim without the plugin.
local api = vim.api
local game_buffer = require('padstorm.game_buffer')

local M = package.loaded['padstorm.game'] or {}
package.loaded['padstorm.game'] = M

-- The games playing in this Neovim: their channels, each with its buffer.
M.games = M.games or {}
-- The frame each game buffer shows (its lines as the game last wrote them),
-- once it has shown one.
M.frames = M.frames or {}
-- The game buffers whose game still runs.
M.running = M.running or {}

-- The name of the first game's buffer. A name with a scheme is never taken
-- for a path: no file or folder of that name can take the buffer.
M.name = 'padstorm://game'

local ns = api.nvim_create_namespace('padstorm_keys')

local function alive(chan)
  if type(chan) ~= 'number' then return false end
  local ok, info = pcall(api.nvim_get_chan_info, chan)
  return not ok or info.id ~= nil
end

local function var(buf, name)
  local ok, value = pcall(api.nvim_buf_get_var, buf, name)
  if ok then return value end
end

-- --- 'eventignore' while a game's buffer is current (game_buffer.lua) -------

-- M.ignoring is then {buf = the buffer that took it, user, ours}.
local function ignore_text_changed(buf)
  if M.ignoring ~= nil then return end
  game_buffer.ignore_text_changed(M)
  if M.ignoring ~= nil then M.ignoring.buf = buf end
end

-- Gives the user's 'eventignore' back, if buffer `buf` took it.
local function heed_text_changed(buf)
  if M.ignoring ~= nil and M.ignoring.buf == buf then game_buffer.heed_text_changed(M) end
end

-- The game in buffer `buf` runs no more: its frames no longer hold back
-- TextChanged.
local function stopped(buf)
  M.running[buf] = nil
  heed_text_changed(buf)
end

-- --- The keys --------------------------------------------------------------

-- Tells every game of this Neovim a key, as two programs hooking one
-- desktop would both hear it. A game whose channel is gone is forgotten;
-- with no game left the key callback removes itself (only then: a key that
-- could not be sent for another reason does not cost a game its keys).
local function tell_games(key)
  for chan in pairs(M.games) do
    if not pcall(vim.rpcnotify, chan, 'padstorm_key', key) and not alive(chan) then
      M.over(chan)
      M.games[chan] = nil
    end
  end
  if next(M.games) == nil then vim.on_key(nil, ns) end
end

-- Whether Neovim takes the key being typed as text for a prompt of its
-- own: the command line (a command, a search, input(), inputsecret()), a
-- question of confirm() or inputlist(), the more-prompt, or a key asked
-- for by getchar(). That text is the user's (a password, a command), not
-- the game's. getchar() shows itself only by Neovim's cursor, which waits
-- in the message area below the windows; the cursor of every mode that
-- types into a buffer is in a window. The hit-enter prompt is not among
-- these: the key typed there goes on to do what it does in Neovim.
local function at_prompt()
  local mode = api.nvim_get_mode().mode
  if mode:sub(1, 1) == 'c' or mode == 'r?' or mode == 'rm' then return true end
  if mode:sub(1, 1) == 'r' then return false end
  return vim.fn.screenrow() > vim.o.lines - vim.o.cmdheight
end

-- Every key typed in this Neovim goes to the games as well, but for the
-- text typed at its prompts. Neovim 0.7 gives the callback the keys after
-- mappings; newer ones also give the typed keys, which are what the
-- player pressed.
local function listen_for_keys()
  vim.on_key(function(key, typed)
    if typed ~= nil then
      M.typed_given = true
      key = typed
    end
    if key == nil or key == '' or at_prompt() then return end
    tell_games(key)
  end, ns)
end

-- In a game's buffer q and Q only tell the games, also after the game has
-- ended: no macro recording, no register prompt, no replayed macro.
-- (Where the key callback sees typed keys it has told them already.) They
-- also ask the buffer's game, on channel `chan`, to stop: a replay, which
-- hears no typed keys, ends there.
local function map_q(buf, chan)
  for _, lhs in ipairs({'q', 'Q'}) do
    api.nvim_buf_set_keymap(buf, 'n', lhs, '', {noremap = true, nowait = true, callback = function()
      if not M.typed_given then tell_games(lhs) end
      pcall(vim.rpcnotify, chan, 'padstorm_stop')
    end})
  end
end

-- --- The game's buffer -----------------------------------------------------

-- A finished game's buffer that is still exactly as the game left it.
local function untouched(buf)
  return api.nvim_buf_is_loaded(buf) and vim.bo[buf].buftype == 'nofile' and not vim.bo[buf].modified
    and var(buf, 'padstorm_tick') == api.nvim_buf_get_changedtick(buf)
    and api.nvim_buf_get_name(buf):sub(1, #M.name) == M.name
end

-- A finished game's buffer that the user has made their own is theirs:
-- the game's marks, mappings and autocommands go.
local function release(buf)
  pcall(api.nvim_buf_del_var, buf, 'padstorm_channel')
  pcall(api.nvim_buf_del_var, buf, 'padstorm_tick')
  for _, lhs in ipairs({'q', 'Q'}) do pcall(api.nvim_buf_del_keymap, buf, 'n', lhs) end
  pcall(api.nvim_del_augroup_by_name, 'padstorm_buffer_' .. buf)
  M.frames[buf] = nil
  stopped(buf)
end

-- A name a buffer has, or that names something in the current folder: a
-- folder `padstorm:/game` there would have Neovim's directory browser take
-- a buffer named padstorm://game.
local function taken(name)
  for _, b in ipairs(api.nvim_list_bufs()) do
    if api.nvim_buf_get_name(b) == name then return true end
  end
  return vim.loop.fs_lstat(name) ~= nil
end

-- A buffer for the game on channel `chan`: a finished game's buffer if
-- one is untouched (the others are released), else a new one.
local function take_buffer(chan)
  local buf
  for _, b in ipairs(api.nvim_list_bufs()) do
    local owner = var(b, 'padstorm_channel')
    if owner ~= nil and not alive(owner) then
      if buf == nil and untouched(b) then
        buf = b
      else
        release(b)
      end
    end
  end
  if buf == nil then
    buf = api.nvim_create_buf(true, true)
    local name, n = M.name, chan
    while taken(name) do name, n = M.name .. '-' .. n, n + 1 end
    api.nvim_buf_set_name(buf, name)
  end
  return buf
end

-- Makes `buf` the empty scratch buffer of the game on channel `chan`. No
-- file, no swap file, and no undo: Neovim's memory stays flat however long
-- the game.
local function make_scratch(buf, chan)
  api.nvim_buf_set_var(buf, 'padstorm_channel', chan)
  game_buffer.make_scratch(buf)
  api.nvim_buf_set_lines(buf, 0, -1, true, {})
  api.nvim_buf_set_var(buf, 'padstorm_tick', api.nvim_buf_get_changedtick(buf))
end

-- Wiping or unloading the buffer `buf` ends the game on channel `chan`.
-- While the game runs, its frames fire no TextChanged in it.
local function watch(buf, chan)
  local group = api.nvim_create_augroup('padstorm_buffer_' .. buf, {clear = true})
  api.nvim_create_autocmd({'BufWipeout', 'BufUnload'}, {group = group, buffer = buf, callback = function()
    M.frames[buf] = nil
    stopped(buf)
    pcall(vim.rpcnotify, chan, 'padstorm_gone')
  end})
  api.nvim_create_autocmd('BufEnter', {group = group, buffer = buf, callback = function()
    if M.running[buf] then ignore_text_changed(buf) end
  end})
  api.nvim_create_autocmd('BufLeave', {group = group, buffer = buf, callback = function()
    heed_text_changed(buf)
  end})
end

-- Shows the game's buffer: its window if it has one (in this tab page, or
-- else in any), else in the current window (or in a new one above it).
function M.show(buf, new_window)
  local win = vim.fn.bufwinid(buf)
  if win == -1 and not new_window then win = vim.fn.win_findbuf(buf)[1] or -1 end
  if win == -1 then
    local here = api.nvim_get_current_win()
    if not new_window and pcall(api.nvim_win_set_buf, here, buf) then
      win = here
    else
      vim.cmd('aboveleft 20split')
      api.nvim_win_set_buf(0, buf)
      win = api.nvim_get_current_win()
      if new_window then api.nvim_set_current_win(here) end
    end
  elseif not new_window then
    api.nvim_set_current_win(win)
  end
  api.nvim_win_call(win, function()
    vim.cmd('setlocal nowrap nonumber norelativenumber nolist nospell nocursorline signcolumn=no foldcolumn=0 colorcolumn=')
  end)
end

-- --- A game's start and end ------------------------------------------------

-- Takes the game's buffer for the game on channel `chan` and shows it in
-- the current window, or with `new_window` in a new window above it (from
-- Neovim's terminal, which stays in view). Installs the key callback, the
-- q and Q mappings and the watch on the buffer. Returns the buffer.
function M.start(chan, new_window)
  local buf = take_buffer(chan)
  M.games[chan] = buf
  M.frames[buf] = nil
  M.running[buf] = true
  make_scratch(buf, chan)
  listen_for_keys()
  map_q(buf, chan)
  watch(buf, chan)
  M.show(buf, new_window)
  if api.nvim_get_current_buf() == buf then ignore_text_changed(buf) end
  return buf
end

-- Run by padstorm when its game on channel `chan` has ended (and by
-- :Padstorm when its job ends): the buffer keeps the last frame, and the
-- user's 'eventignore' comes back.
function M.over(chan)
  local buf = M.games[chan]
  if buf ~= nil then stopped(buf) end
end

-- --- Frames ----------------------------------------------------------------

-- Writes a frame: each run {first, last, lines} replaces lines first to
-- last (end-exclusive) by as many `lines`; with `whole`, its one run
-- {0, -1, lines} is the whole frame. Runs hold only what changed since the
-- game's last frame, so they are applied only when no one else has changed
-- the buffer since (the player can type into it, as into any buffer);
-- otherwise the whole frame replaces whatever was typed. With the command
-- line open Neovim would not show the frame until the command line
-- closes: it is shown at once. Returns true.
function M.put(buf, runs, whole)
  local frame = whole and {} or M.frames[buf]
  for _, r in ipairs(runs) do
    for i, line in ipairs(r[3]) do frame[r[1] + i] = line end
  end
  M.frames[buf] = frame
  if whole or api.nvim_buf_get_var(buf, 'padstorm_tick') ~= api.nvim_buf_get_changedtick(buf) then
    api.nvim_buf_set_lines(buf, 0, -1, false, frame)
  else
    for _, r in ipairs(runs) do api.nvim_buf_set_lines(buf, r[1], r[2], false, r[3]) end
  end
  api.nvim_buf_set_var(buf, 'padstorm_tick', api.nvim_buf_get_changedtick(buf))
  if api.nvim_get_mode().mode == 'c' then vim.cmd('redraw') end
  return true
end

-- Run by padstorm: start its game. Loaded with require: the module.
local chan, new_window = ...
if type(chan) == 'number' then return M.start(chan, new_window) end
return M
