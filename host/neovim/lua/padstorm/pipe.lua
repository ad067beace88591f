-- A game of :Padstorm: the padstorm program runs as a job of this Neovim
-- (padstorm --pipe: key names a line at a time on its standard input, the
-- rows of each frame that changed on its standard output), and the game
-- plays in a scratch buffer of its own. One game at a time: everything of
-- it is one record, and one teardown ends it, whichever way it ends.
local M = {}

local api = vim.api
local game_buffer = require('padstorm.game_buffer')
local uv = vim.loop

-- How long a program may take to show the game's first frame. A game shows
-- it a tick after it starts; a program that has not by then is not the
-- game, or is stuck, and is stopped.
M.start_time_ms = 5000
-- How long a program may take to end once told to (its input closed, or
-- `stop`): then it is stopped (SIGTERM, and Neovim's SIGKILL 2 s later).
local end_time_ms = 1000
-- The protocol this plugin speaks: the program says its own on its first
-- line, `padstorm 1 VERSION`.
local protocol = '1'
-- What is kept of one line of the program's output, and of its standard
-- error: a row is 60 characters, 3 bytes each at most.
local line_max = 1024
local stderr_lines_max = 20

-- The buffer's first name; a name with a scheme is never made a full path,
-- and no file of that name is read or written.
M.name = 'padstorm://game'

-- The keys mapped in the game's buffer, with the line each one writes
-- (Q as well as q: the controls say Q, which would be Neovim's Ex mode).
local keys = {['<Left>'] = 'left', ['<Right>'] = 'right', ['<Up>'] = 'up', ['<Down>'] = 'down',
  q = 'q', Q = 'q'}

-- The game of :Padstorm, from its start to its teardown, or nil. A record:
-- {job, program, file = the FILE to record or replay, replay = it plays a
-- key script, buf (nil until the first frame), win = the window it was
-- first shown in, augroup, mapped = the keys mapped in buf, timers, rows =
-- the frame shown (20 lines), changed = the rows of the frame being read,
-- tick = buf's b:changedtick after the last frame, stdout and
-- stderr_stream = the start of a line not yet ended, hello, error =
-- {reason, sentence}, over = {how, score}, stderr = lines, stopping =
-- :Padstorm stop told it to end, ignoring = the user's 'eventignore' while
-- buf is current, ended}.
local current

-- The buffers of finished games, each with its b:changedtick at the game's
-- end: a new game takes one again only while it is exactly as its game
-- left it.
local finished = {}
-- The last game's buffer.
local last_buf

local function err(message)
  api.nvim_err_writeln('padstorm: ' .. message)
end

local function say(message)
  api.nvim_echo({{'padstorm: ' .. message}}, false, {})
end

local function close_timer(timer)
  if not timer:is_closing() then timer:close() end
end

-- Runs `fn` once, `ms` from now, unless the game has ended by then.
local function later(game, ms, fn)
  local timer = uv.new_timer()
  table.insert(game.timers, timer)
  timer:start(ms, 0, vim.schedule_wrap(function()
    close_timer(timer)
    if not game.ended then fn() end
  end))
end

local function job_running(job)
  return vim.fn.jobwait({job}, 0)[1] == -1
end

-- --- The end ----------------------------------------------------------------

-- What the message area says of a game that ended well, by how it ended
-- (its `over` line); a game the plugin ended itself (`gone`) says nothing.
local ends = {
  won = 'game over, score %s. :Padstorm starts another.',
  lost = 'game over, score %s. :Padstorm starts another.',
  quit = 'game over, score %s. :Padstorm starts another.',
  played = 'the recording has played, score %s.',
  stopped = 'the game was stopped, score %s.',
}

-- What a refusal's sentence says to do, as it is done in Neovim, by the
-- refusal's REASON: the program's sentence says --force for `exists`.
local in_neovim = {exists = ':Padstorm! record %s'}

-- Closes the program's input, which ends its game (`over gone`; a
-- recording ends with close on that tick); one still running a moment
-- later is stopped.
local function close_input(game)
  pcall(vim.fn.chanclose, game.job, 'stdin')
  local timer = uv.new_timer()
  timer:start(end_time_ms, 0, vim.schedule_wrap(function()
    close_timer(timer)
    if job_running(game.job) then vim.fn.jobstop(game.job) end
  end))
end

-- Ends `game`, once, however it ends: its timers, autocommands and
-- mappings go, the user's 'eventignore' comes back, a program still
-- running is told to end, and the buffer keeps the last frame. `message`,
-- if given, is said: {text, is_error}.
local function teardown(game, message)
  if game.ended then return end
  game.ended = true
  if current == game then current = nil end
  for _, timer in ipairs(game.timers) do close_timer(timer) end
  pcall(api.nvim_del_augroup_by_id, game.augroup)
  for _, lhs in ipairs(game.mapped) do pcall(vim.keymap.del, 'n', lhs, {buffer = game.buf}) end
  game_buffer.heed_text_changed(game)
  if job_running(game.job) then close_input(game) end
  last_buf = game.buf or last_buf
  if game.buf and api.nvim_buf_is_loaded(game.buf) then
    finished[game.buf] = api.nvim_buf_get_changedtick(game.buf)
  end
  if message == nil or vim.v.exiting ~= vim.NIL then return end
  -- (After the last frame is on the screen: a redraw would clear it.)
  vim.schedule(function()
    if message[2] then err(message[1]) else say(message[1]) end
  end)
end

-- What to say of `game`, whose program has exited with `status`: {text,
-- is_error}, or nil.
local function exit_message(game, status)
  if game.error then
    local hint = in_neovim[game.error.reason]
    return {game.error.sentence .. (hint and ' (' .. hint:format(game.file) .. ')' or ''), true}
  end
  if status ~= 0 then
    local said = #game.stderr > 0 and table.concat(game.stderr, '; ') or nil
    if game.stopping and said == nil then return nil end
    return {said or ('the program ended with status ' .. status), true}
  end
  local how = game.over and ends[game.over.how]
  if how then return {how:format(game.over.score), false} end
  if game.over == nil and game.buf == nil then
    return {game.program .. ' ended without showing a game' ..
      (#game.stderr > 0 and (': ' .. table.concat(game.stderr, '; ')) or '; is it padstorm? (:checkhealth padstorm)'), true}
  end
end

-- --- The game's buffer -------------------------------------------------------

-- A name a buffer has, or that names something in the current folder: a
-- folder `padstorm:/game` there would have Neovim's directory browser take
-- a buffer named padstorm://game.
local function taken(name)
  return vim.fn.bufexists(name) == 1 or uv.fs_lstat(name) ~= nil
end

-- The buffer for a new game: a finished game's buffer if one is exactly as
-- its game left it, else a new one. No file, no swap file, no undo:
-- Neovim's memory stays flat however long the game.
local function take_buffer()
  local buf
  for b, tick in pairs(finished) do
    if buf == nil and api.nvim_buf_is_loaded(b) and vim.bo[b].buftype == 'nofile' and not vim.bo[b].modified
        and api.nvim_buf_get_changedtick(b) == tick and vim.startswith(api.nvim_buf_get_name(b), M.name) then
      buf = b
    end
  end
  finished = {}
  if buf == nil then
    buf = api.nvim_create_buf(true, true)
    local name, n = M.name, 2
    while taken(name) do name, n = M.name .. '-' .. n, n + 1 end
    api.nvim_buf_set_name(buf, name)
  end
  game_buffer.make_scratch(buf)
  return buf
end

-- Shows buffer `buf`: its window if it has one (in this tab page, or else
-- in any), else in the current window, or in a new one above it when the
-- current window cannot leave its buffer. Returns the window.
function M.show(buf)
  local win = vim.fn.bufwinid(buf)
  if win == -1 then win = vim.fn.win_findbuf(buf)[1] or -1 end
  if win ~= -1 then
    api.nvim_set_current_win(win)
  elseif not pcall(api.nvim_win_set_buf, 0, buf) then
    vim.cmd('aboveleft 20split')
    api.nvim_win_set_buf(0, buf)
  end
  vim.cmd('setlocal nowrap nonumber norelativenumber nolist nospell nocursorline signcolumn=no foldcolumn=0 colorcolumn=')
  return api.nvim_get_current_win()
end

-- A key pressed in the game's buffer: its line to the program. q stops a
-- replay, which plays no keys of the player's.
local function press(game, line)
  if line == 'q' and game.replay then line = 'stop' end
  pcall(vim.fn.chansend, game.job, line .. '\n')
end

-- Maps the keys in the game's buffer, and ends the game when the buffer
-- is wiped or unloaded, or its last window closes (the buffer stays,
-- hidden, with the last frame: another buffer in its window only hides it).
-- While the buffer is current, the frames fire no TextChanged.
local function watch(game)
  local buf = game.buf
  for lhs, line in pairs(keys) do
    vim.keymap.set('n', lhs, function() press(game, line) end, {buffer = buf, nowait = true, silent = true})
    table.insert(game.mapped, lhs)
  end
  local group = game.augroup
  api.nvim_create_autocmd({'BufWipeout', 'BufUnload'}, {group = group, buffer = buf,
    callback = function() teardown(game) end})
  api.nvim_create_autocmd('WinClosed', {group = group, callback = function(a)
    local win = tonumber(a.match)
    local wins = vim.fn.win_findbuf(buf)
    if #wins == 1 and wins[1] == win then teardown(game) end
  end})
  api.nvim_create_autocmd('BufEnter', {group = group, buffer = buf,
    callback = function() game_buffer.ignore_text_changed(game) end})
  api.nvim_create_autocmd('BufLeave', {group = group, buffer = buf,
    callback = function() game_buffer.heed_text_changed(game) end})
end

-- --- Frames ------------------------------------------------------------------

-- The rows of the frame just read, in order, as runs of consecutive rows:
-- {first row, lines}.
local function runs_of(changed)
  local rows = vim.tbl_keys(changed)
  table.sort(rows)
  local runs = {}
  for _, row in ipairs(rows) do
    local run = runs[#runs]
    if run and run[1] + #run[2] == row then
      table.insert(run[2], changed[row])
    else
      table.insert(runs, {row, {changed[row]}})
    end
  end
  return runs
end

-- Shows the frame just read, at its `end`: the first in a buffer taken
-- for it. Each run of changed rows is set at once; when someone else has
-- changed the buffer since the last frame (the player can type into it, as
-- into any buffer), the whole frame replaces whatever was typed. With the
-- command line open Neovim would not show the frame until the command line
-- closes: it is shown at once. Returns an error of Neovim's, if any.
local function show_frame(game)
  local changed = game.changed
  game.changed = nil
  for row, text in pairs(changed) do game.rows[row] = text end
  local buf = game.buf
  if buf == nil then
    buf = take_buffer()
    game.buf = buf
    game.tick = -1
    watch(game)
    -- (Where no window can take it, as from the command-line window, the
    -- game plays hidden, and :Padstorm shows it.)
    local shown, win = pcall(M.show, buf)
    game.win = shown and win or nil
    if api.nvim_get_current_buf() == buf then game_buffer.ignore_text_changed(game) end
  end
  local ok, problem
  if api.nvim_buf_get_changedtick(buf) ~= game.tick then
    ok, problem = pcall(api.nvim_buf_set_lines, buf, 0, -1, false, game.rows)
  else
    for _, run in ipairs(runs_of(changed)) do
      ok, problem = pcall(api.nvim_buf_set_lines, buf, run[1] - 1, run[1] - 1 + #run[2], false, run[2])
      if not ok then break end
    end
  end
  if ok == false then return tostring(problem) end
  game.tick = api.nvim_buf_get_changedtick(buf)
  if api.nvim_get_mode().mode == 'c' then vim.cmd('redraw') end
  if vim.fn.exists('#User#PadstormFrame') == 1 then
    api.nvim_exec_autocmds('User', {pattern = 'PadstormFrame', modeline = false})
  end
end

-- The first line of the program's output: `padstorm PROTOCOL VERSION`.
-- A program that says anything else first is not padstorm, and one that
-- speaks another protocol is not this plugin's. Returns what is wrong, if
-- anything.
local function take_hello(game, line)
  game.hello = line
  local spoken = line:match('^padstorm (%S+) %S+$')
  if spoken == nil then
    return game.program .. ' is not padstorm: its first line is ' .. vim.inspect(line:sub(1, 60)) ..
      ' (:checkhealth padstorm)'
  end
  if spoken ~= protocol then
    return game.program .. ' speaks protocol ' .. spoken .. ', and this plugin ' .. protocol ..
      ': use the program and the plugin of one padstorm (:checkhealth padstorm)'
  end
end

-- One line of the program's output. (Rows come first: most lines are.)
local function take_line(game, line)
  if game.ended then return end
  local row, text = line:match('^(%d%d?) (.*)$')
  row = tonumber(row)
  local problem
  if game.changed and row and row >= 1 and row <= 20 and game.hello then
    -- (Neovim gives a NUL byte as a line end; a buffer holds it as NUL.)
    game.changed[row] = text:find('\n', 1, true) and (text:gsub('\n', '\0')) or text
  elseif game.hello == nil then
    problem = take_hello(game, line)
  elseif line == 'frame' then
    game.changed = {}
  elseif line == 'end' then
    problem = game.changed and show_frame(game)
    problem = problem and 'Neovim refused a frame: ' .. problem
  else
    local how, score = line:match('^over (%l+) (%d+)$')
    local reason, sentence = line:match('^error (%S+) (.+)$')
    if how then game.over = {how = how, score = score} end
    if reason then game.error = {reason = reason, sentence = sentence} end
  end
  if problem then teardown(game, {problem, true}) end
end

-- Splits what came on a stream of the job (Neovim's list of lines, its
-- first the end of the last one's line, its last the start of the next)
-- into whole lines for `take`. `stream` keeps the start of a line not yet
-- ended: {text, long}; a line longer than line_max is passed over.
local function lines_of(stream, data, take)
  for i, piece in ipairs(data) do
    if not stream.long then
      stream.text = stream.text == '' and piece or stream.text .. piece
      if #stream.text > line_max then stream.text, stream.long = '', true end
    end
    if i < #data then
      if not stream.long then take(stream.text) end
      stream.text, stream.long = '', false
    end
  end
end

-- --- The game's job ------------------------------------------------------------

-- Starts `program --pipe` with `args` as the job of a new game. Says why
-- when it cannot.
function M.start(program, args)
  local game = {program = program, file = args[2], replay = args[1] == '--replay', mapped = {}, timers = {},
    rows = {}, stdout = {text = ''}, stderr_stream = {text = ''}, stderr = {},
    augroup = api.nvim_create_augroup('padstorm_game', {clear = true})}
  for row = 1, 20 do game.rows[row] = '' end
  local ok, job = pcall(vim.fn.jobstart, vim.list_extend({program, '--pipe'}, args), {
    on_stdout = function(_, data)
      lines_of(game.stdout, data, function(line) take_line(game, line) end)
    end,
    on_stderr = function(_, data)
      lines_of(game.stderr_stream, data, function(line)
        if line ~= '' and #game.stderr < stderr_lines_max then
          table.insert(game.stderr, (line:gsub('^padstorm: ', '')))
        end
      end)
    end,
    on_exit = function(_, status)
      teardown(game, exit_message(game, status))
    end,
  })
  if not ok or job <= 0 then
    api.nvim_del_augroup_by_id(game.augroup)
    return err('cannot start ' .. program .. (ok and '' or ': ' .. tostring(job)))
  end
  game.job = job
  current = game
  -- Neovim quitting ends the game, saying nothing.
  api.nvim_create_autocmd('VimLeavePre', {group = game.augroup, callback = function() teardown(game) end})
  -- A program that shows nothing (not padstorm, or held by something) is
  -- not left running with Neovim waiting on it.
  later(game, M.start_time_ms, function()
    if game.buf then return end
    teardown(game, {program .. ' showed no game within ' .. M.start_time_ms / 1000 ..
      ' s, and was stopped; is it padstorm? (:checkhealth padstorm)', true})
  end)
end

-- The running game: {job = its job, buf = its buffer (nil until its first
-- frame)}, or nil.
function M.game()
  if current then return {job = current.job, buf = current.buf} end
end

-- The buffer of the running game, else of the last game while it is
-- there; or nil.
function M.buffer()
  local buf = current and current.buf or last_buf
  if buf and api.nvim_buf_is_valid(buf) then return buf end
end

-- Goes to the running game's window, or shows its buffer. False when it
-- has none yet.
function M.show_running()
  if current.buf == nil or not api.nvim_buf_is_loaded(current.buf) then return false end
  current.win = M.show(current.buf)
  return true
end

-- Tells the running game to end (`stop`: it ends at its next tick, with
-- `over stopped`); a program that has not ended a moment later is stopped.
function M.stop()
  local game = current
  game.stopping = true
  pcall(vim.fn.chansend, game.job, 'stop\n')
  later(game, end_time_ms, function() vim.fn.jobstop(game.job) end)
end

return M
