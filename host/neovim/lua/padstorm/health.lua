-- :checkhealth padstorm
local M = {}

local health = vim.health or require('health')
-- Neovim 0.7 and 0.8 name them report_*; 0.9 and later start, ok, error.
local start = health.start or health.report_start
local ok = health.ok or health.report_ok
local error = health.error or health.report_error

function M.check()
  start('padstorm')
  local v = vim.version()
  local version = string.format('%d.%d.%d', v.major, v.minor, v.patch)
  if vim.fn.has('nvim-0.7') == 1 then
    ok('Neovim ' .. version)
  else
    error('Neovim ' .. version .. ' is too old', {'padstorm needs Neovim 0.7 or newer'})
  end
  local program, where = require('padstorm').program()
  if program == nil then
    error('the padstorm program is not found', {where})
    return
  end
  local out = vim.fn.system({program, '--version'})
  local said = vim.v.shell_error == 0 and vim.split(out, '\n')[1] or nil
  ok('the program: ' .. program .. ' (from ' .. where .. ')' .. (said and ', ' .. said or ''))
end

return M
