-- What a game's buffer needs in both games, :Padstorm's (pipe.lua) and
-- that of padstorm from a shell (game.lua): its options, and 'eventignore'
-- while it is current.
local M = {}

-- A scratch buffer: no file, no swap file, and no undo, so that Neovim's
-- memory stays flat however long the game; modifiable, for the frames.
function M.make_scratch(buf)
  local bo = vim.bo[buf]
  bo.buftype = 'nofile'
  bo.bufhidden = 'hide'
  bo.swapfile = false
  bo.undolevels = -1
  bo.modifiable = true
end

-- Every frame changes the game's buffer, and after every change of the
-- current buffer Neovim runs the TextChanged autocommands (its matchparen
-- plugin among them), which would cost it more than the frame itself. So
-- while a game's buffer is the current buffer, 'eventignore' (a global
-- option in Neovim 0.7) holds those events as well; on leaving the buffer,
-- and when the game ends, the user's own value comes back exactly. No
-- other buffer is current meanwhile, so no other buffer misses its events.
--
-- The game's own table keeps what was changed: `holder.ignoring` is then
-- {user = the user's value, ours = the value set}.

local text_changed = {'TextChanged', 'TextChangedI', 'TextChangedP'}

-- Adds the TextChanged events the user's 'eventignore' lacks.
function M.ignore_text_changed(holder)
  if holder.ignoring ~= nil then return end
  local user = vim.o.eventignore
  local has = {}
  for name in user:gmatch('[^,]+') do has[name:lower()] = true end
  if has.all then return end
  local add = {}
  for _, event in ipairs(text_changed) do
    if not has[event:lower()] then table.insert(add, event) end
  end
  if #add == 0 then return end
  vim.o.eventignore = (user == '' and '' or user .. ',') .. table.concat(add, ',')
  holder.ignoring = {user = user, ours = vim.o.eventignore}
end

-- Gives the user's 'eventignore' back. A value the user set meanwhile is
-- theirs, and stays.
function M.heed_text_changed(holder)
  local ignoring = holder.ignoring
  holder.ignoring = nil
  if ignoring and vim.o.eventignore == ignoring.ours then vim.o.eventignore = ignoring.user end
end

return M
