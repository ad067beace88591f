-- :Padstorm: starts the padstorm program as a job of this Neovim (padstorm
-- --pipe, lua/padstorm/pipe.lua) and shows the game.
local M = {}

local api = vim.api
local pipe = require('padstorm.pipe')

-- The version of this plugin; the program beside it says the same with
-- --version (the build checks that the two agree).
M.version = require('padstorm.version')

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
  -- Installed (cmake --install, the Debian package), the plugin is in
  -- PREFIX/share/nvim/site/pack/padstorm/start/padstorm and the program in
  -- PREFIX/games (PREFIX/bin elsewhere than Linux), which root's PATH lacks.
  local prefix = root:match('^(.*)/share/nvim/site/pack/padstorm/start/padstorm$')
  for _, candidate in ipairs({
    {vim.fn.simplify(root .. '/../../build/native/bin/padstorm'), 'the clone\'s build'},
    {prefix and prefix .. '/games/padstorm' or '', 'the installed program'},
    {prefix and prefix .. '/bin/padstorm' or '', 'the installed program'},
    {vim.fn.exepath('padstorm'), 'PATH'},
  }) do
    if candidate[1] ~= '' and vim.fn.executable(candidate[1]) == 1 then return candidate[1], candidate[2] end
  end
  return nil, 'the padstorm program is not built or installed: in the padstorm clone run ' ..
    '"cmake --preset native && cmake --build --preset native", or install padstorm, ' ..
    'or set g:padstorm_program to its path'
end

local function err(message)
  api.nvim_err_writeln('padstorm: ' .. message)
end

-- The running game's job, or nil.
function M.job()
  local game = pipe.game()
  return game and game.job
end

-- The program for a new game; nil after saying why there is none: a game
-- is running already, or no program is found.
local function new_game_program()
  if pipe.game() then
    err('a game is running: end it first (q, or :Padstorm stop)')
    return nil
  end
  local program, where = M.program()
  if program == nil then err(where) end
  return program
end

-- :Padstorm: starts a game, or shows the running one.
local function play()
  if pipe.game() then
    if not pipe.show_running() then err('the game is starting; :Padstorm stop stops it') end
    return
  end
  local program = new_game_program()
  if program then pipe.start(program, {}) end
end

-- The FILE given to a subcommand, taken as it is written (no wildcards, no
-- backticks, no % for the current file; only a leading ~ is the home
-- folder), made absolute: the program's working folder is this Neovim's,
-- which may change. The program alone judges it. nil after saying that
-- there is none.
local function file_named(rest, sub)
  if rest == '' then
    err(':Padstorm ' .. sub .. ' needs a FILE')
    return nil
  end
  return vim.fn.fnamemodify(rest, ':p')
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
      local file = program and file_named(rest, 'record')
      if file == nil then return end
      pipe.start(program, bang and {'--record', file, '--force'} or {'--record', file})
    end,
    complete = complete_file,
  },
  replay = {
    usage = 'replay FILE',
    run = function(rest)
      local program = new_game_program()
      local file = program and file_named(rest, 'replay')
      if file then pipe.start(program, {'--replay', file}) end
    end,
    complete = complete_file,
  },
  stop = {
    usage = 'stop',
    -- Ends the running or starting game; the buffer keeps its last frame.
    run = function()
      if not pipe.game() then return err('no game is running') end
      pipe.stop()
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
