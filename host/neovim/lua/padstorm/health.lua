-- :checkhealth padstorm
local M = {}

local health = vim.health or require('health')
-- Neovim 0.7 and 0.8 name them report_*; 0.9 and later start, ok, warn, error.
local start = health.start or health.report_start
local ok = health.ok or health.report_ok
local warn = health.warn or health.report_warn
local report_error = health.error or health.report_error

-- How long the program may take to say its version.
local answer_ms = 3000

-- Runs `program --version`: its first line of output and its exit status,
-- or nil when it did not end in time (it is then stopped: a program that
-- hangs does not hang the check).
local function program_version(program)
  local out = {}
  local ok_start, id = pcall(vim.fn.jobstart, {program, '--version'}, {
    stdout_buffered = true,
    on_stdout = function(_, data) out = data end,
  })
  if not ok_start or id <= 0 then return '', -1 end
  local status = vim.fn.jobwait({id}, answer_ms)[1]
  if status == -1 then
    vim.fn.jobstop(id)
    return nil
  end
  -- The buffered output arrives with the exit; let its callback run.
  vim.wait(answer_ms, function() return #out > 0 end)
  return out[1] or '', status
end

function M.check()
  start('padstorm')
  local v = vim.version()
  local version = string.format('%d.%d.%d', v.major, v.minor, v.patch)
  if vim.fn.has('nvim-0.7') == 1 then
    ok('Neovim ' .. version)
  else
    report_error('Neovim ' .. version .. ' is too old', {'padstorm needs Neovim 0.7 or newer'})
  end
  local padstorm = require('padstorm')
  local program, where = padstorm.program()
  if program == nil then
    report_error('the padstorm program is not found', {where})
    return
  end
  local what = 'the program: ' .. program .. ' (from ' .. where .. ')'
  local said, status = program_version(program)
  if said == nil then
    report_error(what .. ' did not answer --version within ' .. answer_ms / 1000 .. ' s',
      {'set g:padstorm_program to the padstorm program, or build or install padstorm'})
    return
  end
  local program_says = said:match('^padstorm (%S+)$')
  if status ~= 0 or program_says == nil then
    report_error(what .. ' fails: --version ended with status ' .. status ..
      (said ~= '' and ', saying ' .. vim.inspect(said) or ''),
      {'set g:padstorm_program to the padstorm program, or build or install padstorm'})
  elseif program_says ~= padstorm.version then
    warn(what .. ' is padstorm ' .. program_says .. ', and this plugin is ' .. padstorm.version,
      {'use the program and the plugin of one padstorm: build the clone again, or install both together'})
  else
    ok(what .. ', ' .. said)
  end
end

return M
