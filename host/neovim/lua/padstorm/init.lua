-- :Padstorm: starts the padstorm program as a job of this Neovim, talking
-- msgpack-RPC over its standard input and output, and shows the game.
local M = {}

local api = vim.api
local uv = vim.loop

-- The version of this plugin; the program beside it says the same with
-- --version (the build checks that the two agree).
M.version = require('padstorm.version')

-- How long a program may take to show the game's first frame. A game shows
-- it a tick after it starts; a program that has not by then is not the
-- game, or is stuck, and is stopped.
M.start_time_ms = 5000

-- This folder's root: the plugin is host/neovim of a padstorm clone, or
-- an installed copy of it. Links are followed (a plugin manager or the
-- user may have linked the clone's folder into a package folder). Worked
-- out once, when the plugin loads: a 'runtimepath' entry may be relative
-- to the current folder of that moment, which :cd changes.
local root = (function()
  local source = debug.getinfo(1, 'S').source:gsub('^@', '')
  return vim.fn.fnamemodify(vim.fn.resolve(vim.fn.fnamemodify(source, ':p')), ':h:h:h')
end)()

-- The padstorm program: g:padstorm_program if set, else the clone's own
-- build beside the plugin, else the program installed beside the plugin,
-- else padstorm on PATH. Returns its path and where it was found, or nil
-- and what to do.
function M.program()
  local set = vim.g.padstorm_program
  if set ~= nil and type(set) ~= 'string' then
    return nil, 'g:padstorm_program must be a String, the path of the padstorm program; it is ' ..
      vim.inspect(set)
  end
  if set ~= nil and set ~= '' then
    local path = vim.fn.exepath(vim.fn.expand(set))
    if path == '' then
      return nil, 'g:padstorm_program is ' .. vim.inspect(set) ..
        ', which is not a program that can be run: set it to the path of padstorm'
    end
    return path, 'g:padstorm_program'
  end
  local built = vim.fn.simplify(root .. '/../../build/native/bin/padstorm')
  if vim.fn.executable(built) == 1 then return built, 'the clone\'s build' end
  -- Installed (cmake --install, the Debian package): the plugin is in
  -- PREFIX/share/nvim/site/pack/padstorm/start/padstorm and the program in
  -- PREFIX/games (PREFIX/bin elsewhere than Linux), which root's PATH lacks.
  local installed_suffix = '/share/nvim/site/pack/padstorm/start/padstorm'
  if root:sub(-#installed_suffix) == installed_suffix then
    local prefix = root:sub(1, #root - #installed_suffix)
    for _, dir in ipairs({'games', 'bin'}) do
      local installed = prefix .. '/' .. dir .. '/padstorm'
      if vim.fn.executable(installed) == 1 then return installed, 'the installed program' end
    end
  end
  local path = vim.fn.exepath('padstorm')
  if path ~= '' then return path, 'PATH' end
  return nil, 'the padstorm program is not built or installed: in the padstorm clone run ' ..
    '"cmake --preset native && cmake --build --preset native", or install padstorm, ' ..
    'or set g:padstorm_program to its path'
end

local function err(message)
  api.nvim_err_writeln('padstorm: ' .. message)
end

-- --- The game's job --------------------------------------------------------

-- The game started with :Padstorm, from its start until its job exits, or
-- nil: {id = its job (and channel), program = the program's path,
-- stderr = the first lines the program wrote on its standard error,
-- timer = the bound on its start, stopped = true once :Padstorm stop or
-- that bound has stopped it}.
local current

-- padstorm.game once the program has run it in this Neovim (the program
-- carries its own copy of it); else nil.
local function game_module()
  return package.loaded['padstorm.game']
end

local function running()
  return current ~= nil and vim.fn.jobwait({current.id}, 0)[1] == -1
end

-- The buffer of the game on job `id`, once the program has shown a frame
-- in it; else nil.
local function shown_buffer(id)
  local game = game_module()
  local buf = game and id and game.games[id]
  if buf and api.nvim_buf_is_valid(buf) and game.frames[buf] then return buf end
end

local function close_timer(timer)
  if not timer:is_closing() then timer:close() end
end

-- Tears down what the game `game` leaves when its job has exited: the
-- bound on its start, the job, and the game in its buffer, which keeps the
-- last frame (padstorm.game's over). The one place a game started here
-- ends.
local function finish(game)
  close_timer(game.timer)
  if current == game then current = nil end
  local module = game_module()
  if module then module.over(game.id) end
end

-- Says what went wrong when the job of `game` exited with `status`, if
-- anything did. `started`: the game had taken its buffer.
local function report_exit(game, status, started)
  -- Neovim quitting ends the job itself; the player stopping it knows.
  if vim.v.exiting ~= vim.NIL or game.stopped then return end
  -- What went wrong, in the program's words (a bad key script: its line
  -- and token).
  local said = #game.stderr > 0 and table.concat(game.stderr, '\n'):gsub('^padstorm: ', '') or nil
  if status ~= 0 then
    vim.schedule(function() err(said or ('the program ended with status ' .. status)) end)
  elseif not started then
    vim.schedule(function()
      err(game.program .. ' ended without showing a game' .. (said and (': ' .. said) or
        '; is it padstorm? (:checkhealth padstorm)'))
    end)
  end
end

-- Starts `program` with the arguments `args` as the game's job.
local function start(args, program)
  local game = {program = program, stderr = {}, stopped = false}
  local ok, id = pcall(vim.fn.jobstart, vim.list_extend({program, '--embed'}, args), {
    rpc = true,
    on_stderr = function(_, data)
      for _, line in ipairs(data) do
        if line ~= '' and #game.stderr < 20 then table.insert(game.stderr, line) end
      end
    end,
    on_exit = function(_, status)
      -- (A game that took its buffer is padstorm's, whatever became of the
      -- buffer since: the player may have wiped it.)
      local module = game_module()
      local started = module and module.games[game.id] ~= nil
      finish(game)
      report_exit(game, status, started)
    end,
  })
  if not ok or id <= 0 then
    return err('cannot start ' .. program .. (ok and '' or ': ' .. tostring(id)))
  end
  game.id = id
  current = game
  -- A program that shows nothing (not padstorm, or held by something) is
  -- not left running with Neovim waiting on it.
  game.timer = uv.new_timer()
  game.timer:start(M.start_time_ms, 0, vim.schedule_wrap(function()
    close_timer(game.timer)
    if current ~= game or not running() or shown_buffer(game.id) then return end
    game.stopped = true
    vim.fn.jobstop(game.id)
    err(program .. ' showed no game within ' .. M.start_time_ms / 1000 .. ' s, and was stopped; ' ..
      'is it padstorm? (:checkhealth padstorm)')
  end))
end

-- The running game's job id, or nil.
function M.job()
  return running() and current.id or nil
end

-- --- :Padstorm -------------------------------------------------------------

-- The program for a new game; nil after saying why there is none: a game
-- is running already, or no program is found.
local function new_game_program()
  if running() then
    err('a game is running: end it first (q, or :Padstorm stop)')
    return nil
  end
  local program, where = M.program()
  if program == nil then err(where) end
  return program
end

-- :Padstorm: starts a game, or shows the running one.
local function play()
  if running() then
    local buf = shown_buffer(current.id)
    if buf == nil then return err('the game is starting; :Padstorm stop stops it') end
    return game_module().show(buf, false)
  end
  local program = new_game_program()
  if program then start({}, program) end
end

-- The FILE given to a subcommand, taken as it is written (no wildcards, no
-- backticks, no % for the current file; only a leading ~ is the home
-- folder), made absolute: the program's working folder is this Neovim's,
-- which may change. nil after saying that there is none.
local function file_named(rest, sub)
  if rest == '' then
    err(':Padstorm ' .. sub .. ' needs a FILE')
    return nil
  end
  return vim.fn.fnamemodify(rest, ':p')
end

-- The key script to replay: a regular file that can be read (a FIFO or a
-- device would hold the program before the game starts). nil after saying
-- what is wrong with it.
local function replay_file(rest)
  local file = file_named(rest, 'replay')
  if file == nil then return nil end
  local st = uv.fs_stat(file)
  if st == nil then
    err('cannot replay ' .. file .. ': there is no such file')
  elseif st.type ~= 'file' then
    err('cannot replay ' .. file .. ': it is not a regular file')
  elseif not uv.fs_access(file, 'R') then
    err('cannot replay ' .. file .. ': it cannot be read')
  else
    return file
  end
  return nil
end

-- The file to record into: a file that is there (or a link, even to
-- nothing) is replaced only with !, and only when it is a regular file.
-- nil after saying why it is not used.
local function record_file(rest, bang)
  local file = file_named(rest, 'record')
  if file == nil or uv.fs_lstat(file) == nil then return file end
  if not bang then
    err(file .. ' exists: :Padstorm record! ' .. rest .. ' replaces it')
    return nil
  end
  local st = uv.fs_stat(file)
  if st == nil or st.type ~= 'file' then
    err('cannot record into ' .. file .. ': it is not a regular file')
    return nil
  end
  return file
end

local function complete_file(lead)
  return vim.fn.getcompletion(lead, 'file')
end

-- :Padstorm's subcommands, by name. `usage`: how it is written; `run(rest,
-- bang)` does it, `rest` being the text after its name; `bang`: it takes a
-- ! (:Padstorm record! FILE, or :Padstorm! record FILE); `complete(lead)`:
-- the completions of its argument.
local subcommands = {
  record = {
    usage = 'record[!] FILE',
    bang = true,
    run = function(rest, bang)
      local program = new_game_program()
      local file = program and record_file(rest, bang)
      if file == nil then return end
      local args = {'--record', file}
      if bang then table.insert(args, '--force') end
      start(args, program)
    end,
    complete = complete_file,
  },
  replay = {
    usage = 'replay FILE',
    run = function(rest)
      local program = new_game_program()
      local file = program and replay_file(rest)
      if file then start({'--replay', file}, program) end
    end,
    complete = complete_file,
  },
  stop = {
    usage = 'stop',
    -- Stops the running or starting game; the buffer keeps its last frame.
    run = function()
      if not running() then return err('no game is running') end
      current.stopped = true
      vim.fn.jobstop(current.id)
    end,
  },
}

local names = vim.tbl_keys(subcommands)
table.sort(names)

-- The subcommand that `word` names, and whether the word ends in its !;
-- nil when it names none.
local function subcommand(word)
  if subcommands[word] then return subcommands[word], false end
  local sub = subcommands[word:match('^(.+)!$') or '']
  if sub and sub.bang then return sub, true end
end

-- How the subcommands are written, in order, joined by `separator`.
function M.usage(separator)
  local usages = vim.tbl_map(function(name) return subcommands[name].usage end, names)
  return table.concat(usages, separator)
end

-- :Padstorm [record[!] FILE | replay FILE | stop], from the user command's
-- `opts`.
function M.command(opts)
  local word, rest = vim.trim(opts.args):match('^(%S*)%s*(.-)$')
  local sub, bang = subcommand(word)
  bang = bang or opts.bang
  if sub == nil and word ~= '' then
    return err('unknown argument ' .. vim.inspect(word) .. ': :Padstorm [' .. M.usage(' | ') .. ']')
  end
  if bang and not (sub and sub.bang) then
    return err('! is for :Padstorm record! FILE, which replaces FILE')
  end
  if sub == nil then return play() end
  sub.run(rest, bang)
end

-- Completes :Padstorm's command line `line`, `lead` being the word under
-- the cursor: the subcommands, then the argument of the one given.
function M.complete(lead, line)
  local words = vim.split(line, '%s+')
  if #words <= 2 then
    local all = {}
    for _, name in ipairs(names) do
      table.insert(all, name)
      if subcommands[name].bang then table.insert(all, name .. '!') end
    end
    return vim.tbl_filter(function(s) return vim.startswith(s, lead) end, all)
  end
  local sub = subcommand(words[2])
  return sub and sub.complete and sub.complete(lead) or {}
end

return M
