-- :Padstorm: starts the padstorm program as a job of this Neovim, talking
-- msgpack-RPC over its standard input and output, and shows the game.
local M = {}

local api = vim.api

-- The running game's job (its channel), or nil.
local job

-- This folder's root: the plugin is host/neovim of a padstorm clone, or
-- an installed copy of it. Links are followed (a plugin manager or the
-- user may have linked the clone's folder into a package folder).
local function plugin_root()
  local source = debug.getinfo(1, 'S').source:gsub('^@', '')
  return vim.fn.fnamemodify(vim.fn.resolve(vim.fn.fnamemodify(source, ':p')), ':h:h:h')
end

-- The padstorm program: g:padstorm_program if set, else the clone's own
-- build beside the plugin, else padstorm on PATH. Returns its path and
-- where it was found, or nil and what to do.
function M.program()
  local set = vim.g.padstorm_program
  if set ~= nil and set ~= '' then
    local path = vim.fn.exepath(vim.fn.expand(set))
    if path == '' then
      return nil, 'g:padstorm_program is ' .. vim.inspect(set) ..
        ', which is not a program that can be run: set it to the path of padstorm'
    end
    return path, 'g:padstorm_program'
  end
  local built = vim.fn.simplify(plugin_root() .. '/../../build/native/bin/padstorm')
  if vim.fn.executable(built) == 1 then return built, 'the clone\'s build' end
  -- Installed (cmake --install, the Debian package): the plugin is in
  -- PREFIX/share/nvim/site/pack/padstorm/start/padstorm and the program in
  -- PREFIX/games (PREFIX/bin elsewhere than Linux), which root's PATH lacks.
  local root = plugin_root()
  if root:match('/share/nvim/site/pack/padstorm/start/padstorm$') then
    local prefix = root:gsub('/share/nvim/site/pack/padstorm/start/padstorm$', '')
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

-- Shows the running game's buffer.
local function show()
  local game = package.loaded['padstorm.game']
  local buf = game and game.games[job]
  if buf and api.nvim_buf_is_valid(buf) then
    game.show(buf, false)
  else
    err('the game is starting')
  end
end

local function start(args)
  local program, where = M.program()
  if program == nil then return err(where) end
  local cmd = {program, '--embed'}
  vim.list_extend(cmd, args)
  local lines = {}
  local id
  local ok, result = pcall(vim.fn.jobstart, cmd, {
    rpc = true,
    on_stderr = function(_, data)
      for _, line in ipairs(data) do
        if line ~= '' then table.insert(lines, line) end
      end
    end,
    on_exit = function(_, status)
      if job == id then job = nil end
      -- What went wrong, in the program's words (a bad key script: its
      -- line and token).
      -- (Neovim quitting ends the job itself.)
      if status ~= 0 and vim.v.exiting == vim.NIL then
        vim.schedule(function()
          err(#lines > 0 and table.concat(lines, '\n'):gsub('^padstorm: ', '') or
            ('the program ended with status ' .. status))
        end)
      end
    end,
  })
  if not ok or result <= 0 then
    return err('cannot start ' .. program .. (ok and '' or ': ' .. tostring(result)))
  end
  id = result
  job = id
end

-- The file named after a subcommand, made absolute: the program's
-- working folder is this Neovim's, which may change.
local function file_arg(rest, sub)
  if rest == '' then
    err(':Padstorm ' .. sub .. ' needs a FILE')
    return nil
  end
  return vim.fn.fnamemodify(vim.fn.expand(rest), ':p')
end

-- :Padstorm [record FILE | replay FILE]
function M.command(args)
  local sub, rest = vim.trim(args):match('^(%S*)%s*(.-)$')
  if sub ~= '' and sub ~= 'record' and sub ~= 'replay' then
    return err('unknown argument ' .. vim.inspect(sub) .. ': :Padstorm [record FILE | replay FILE]')
  end
  if running() then
    if sub ~= '' then return err('a game is running: end it (q) first') end
    return show()
  end
  if sub == '' then return start({}) end
  local file = file_arg(rest, sub)
  if file then start({'--' .. sub, file}) end
end

function M.complete(lead, line)
  local words = vim.split(line, '%s+')
  if #words <= 2 then
    return vim.tbl_filter(function(s) return s:sub(1, #lead) == lead end, {'record', 'replay'})
  end
  return vim.fn.getcompletion(lead, 'file')
end

-- The running game's job id, or nil.
function M.job()
  return running() and job or nil
end

return M
