-- padstorm: an arcade shoot-'em-up played in a buffer of this Neovim.
-- :Padstorm [record FILE | replay FILE]; see :help padstorm.
if vim.g.loaded_padstorm then return end
vim.g.loaded_padstorm = true

vim.api.nvim_create_user_command('Padstorm', function(opts)
  require('padstorm').command(opts.args)
end, {
  nargs = '*',
  complete = function(lead, line)
    return require('padstorm').complete(lead, line)
  end,
  desc = 'Play padstorm in this Neovim (record FILE, replay FILE)',
})
