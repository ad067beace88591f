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

-- The running game's job (its channel), or nil, and how it was started.
local job
local job_info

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

local function running()
  return job ~= nil and vim.fn.jobwait({job}, 0)[1] == -1
end

local function err(message)
  api.nvim_err_writeln('padstorm: ' .. message)
end

-- The buffer of the game on job `id`, once the program has shown a frame
-- in it; else nil.
local function shown_buffer(id)
  local game = package.loaded['padstorm.game']
  local buf = game and id and game.games[id]
  if buf and api.nvim_buf_is_valid(buf) and game.frames[buf] then return buf end
end

-- Shows the running game's buffer.
local function show()
  local buf = shown_buffer(job)
  if buf then
    package.loaded['padstorm.game'].show(buf, false)
  else
    err('the game is starting; :Padstorm stop stops it')
  end
end

-- Stops the running or starting game; the buffer keeps its last frame.
local function stop()
  if not running() then return err('no game is running') end
  job_info.stopped = true
  vim.fn.jobstop(job)
end

local function start(args, program)
  local lines = {}
  local info = {program = program}
  local id
  local ok, result = pcall(vim.fn.jobstart, vim.list_extend({program, '--embed'}, args), {
    rpc = true,
    on_stderr = function(_, data)
      for _, line in ipairs(data) do
        if line ~= '' and #lines < 20 then table.insert(lines, line) end
      end
    end,
    on_exit = function(_, status)
      if job == id then job = nil end
      local game = package.loaded['padstorm.game']
      if game then game.over(id) end
      -- Neovim quitting ends the job itself; the player stopping it knows.
      if vim.v.exiting ~= vim.NIL or info.stopped then return end
      -- (A game that took its buffer is padstorm's, whatever became of
      -- the buffer since: the player may have wiped it.)
      local started = game and game.games[id]
      -- What went wrong, in the program's words (a bad key script: its
      -- line and token).
      local said = #lines > 0 and table.concat(lines, '\n'):gsub('^padstorm: ', '') or nil
      if status ~= 0 then
        vim.schedule(function() err(said or ('the program ended with status ' .. status)) end)
      elseif not started then
        vim.schedule(function()
          err(program .. ' ended without showing a game' .. (said and (': ' .. said) or
            '; is it padstorm? (:checkhealth padstorm)'))
        end)
      end
    end,
  })
  if not ok or result <= 0 then
    return err('cannot start ' .. program .. (ok and '' or ': ' .. tostring(result)))
  end
  id = result
  job, job_info = id, info
  -- A program that shows nothing (not padstorm, or held by something) is
  -- not left running with Neovim waiting on it.
  vim.defer_fn(function()
    if job ~= id or not running() or shown_buffer(id) then return end
    info.stopped = true
    vim.fn.jobstop(id)
    err(program .. ' showed no game within ' .. M.start_time_ms / 1000 .. ' s, and was stopped; ' ..
      'is it padstorm? (:checkhealth padstorm)')
  end, M.start_time_ms)
end

-- The file named after a subcommand, taken as it is written (no wildcards,
-- no backticks, no % for the current file; only a leading ~ is the home
-- folder), made absolute: the program's working folder is this Neovim's,
-- which may change. Returns nil after saying what is wrong with it.
local function file_arg(rest, sub, bang)
  if rest == '' then
    err(':Padstorm ' .. sub .. ' needs a FILE')
    return nil
  end
  local file = vim.fn.fnamemodify(rest, ':p')
  local st = uv.fs_stat(file)
  if sub == 'replay' then
    -- A FIFO or a device would hold the program before the game starts.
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
  -- record: a file that is there (or a link, even to nothing) is replaced
  -- only with !, and only when it is a regular file.
  if uv.fs_lstat(file) ~= nil then
    if not bang then
      err(file .. ' exists: :Padstorm record! ' .. rest .. ' replaces it')
      return nil
    end
    if st == nil or st.type ~= 'file' then
      err('cannot record into ' .. file .. ': it is not a regular file')
      return nil
    end
  end
  return file
end

-- :Padstorm [record[!] FILE | replay FILE | stop]; :Padstorm! record FILE
-- is :Padstorm record! FILE.
function M.command(args, bang)
  local sub, rest = vim.trim(args):match('^(%S*)%s*(.-)$')
  if sub == 'record!' then sub, bang = 'record', true end
  if sub ~= '' and sub ~= 'record' and sub ~= 'replay' and sub ~= 'stop' then
    return err('unknown argument ' .. vim.inspect(sub) .. ': :Padstorm [record[!] FILE | replay FILE | stop]')
  end
  if bang and sub ~= 'record' then return err('! is for :Padstorm record! FILE, which replaces FILE') end
  if sub == 'stop' then return stop() end
  if running() then
    if sub ~= '' then return err('a game is running: end it first (q, or :Padstorm stop)') end
    return show()
  end
  local program, where = M.program()
  if program == nil then return err(where) end
  if sub == '' then return start({}, program) end
  local file = file_arg(rest, sub, bang)
  if file == nil then return end
  local args = {'--' .. sub, file}
  if sub == 'record' and bang then table.insert(args, '--force') end
  start(args, program)
end

function M.complete(lead, line)
  local words = vim.split(line, '%s+')
  if #words <= 2 then
    return vim.tbl_filter(function(s) return s:sub(1, #lead) == lead end, {'record', 'record!', 'replay', 'stop'})
  end
  if words[2] == 'stop' then return {} end
  return vim.fn.getcompletion(lead, 'file')
end

-- The running game's job id, or nil.
function M.job()
  return running() and job or nil
end

return M
