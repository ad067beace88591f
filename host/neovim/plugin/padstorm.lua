-- padstorm: an arcade shoot-'em-up played in a buffer of this Neovim.
-- :Padstorm [record[!] FILE | replay FILE | stop]; see :help padstorm.
if vim.g.loaded_padstorm then return end
vim.g.loaded_padstorm = true

-- Loaded now, while a 'runtimepath' entry relative to the current folder
-- still names this plugin's folder.
local padstorm = require('padstorm')

vim.api.nvim_create_user_command('Padstorm', padstorm.command, {
  nargs = '*',
  bang = true,
  complete = padstorm.complete,
  desc = 'Play padstorm in this Neovim (' .. padstorm.usage(', ') .. ')',
})
