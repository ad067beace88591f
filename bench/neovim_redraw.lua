-- The second floor of bench/neovim.sh: this Neovim shows the frames of a
-- game by itself, 20 times a second, with no padstorm. Its argument is a
-- file of frames as `padstorm-replay --utf8` prints them. Each tick it
-- changes the lines that differ from the frame before, one
-- nvim_buf_set_lines for each run of them, in a scratch buffer with
-- TextChanged ignored, as the game's own Lua does with padstorm's frames:
-- what Neovim costs to show the game at all.
local api = vim.api
local path = ...

local frames, frame = {}, nil
for line in io.lines(path) do
  if line:sub(1, 7) == '@frame ' then
    frame = {}
    table.insert(frames, frame)
  elseif line:sub(1, 5) ~= '@end ' then
    table.insert(frame, line)
  end
end
assert(#frames > 1, 'no frames in ' .. path)

local buf = api.nvim_create_buf(true, true)
vim.bo[buf].undolevels = -1
api.nvim_win_set_buf(0, buf)
vim.cmd('setlocal nowrap nonumber norelativenumber nolist nospell nocursorline signcolumn=no foldcolumn=0 colorcolumn=')
vim.o.eventignore = 'TextChanged,TextChangedI,TextChangedP'
api.nvim_buf_set_lines(buf, 0, -1, false, frames[1])

local shown, n = frames[1], 1
_G.bench_redraw = vim.loop.new_timer()
_G.bench_redraw:start(50, 50, vim.schedule_wrap(function()
  n = n % #frames + 1
  local lines = frames[n]
  local i = 1
  while i <= #lines do
    if lines[i] ~= shown[i] then
      local j = i
      while j < #lines and lines[j + 1] ~= shown[j + 1] do j = j + 1 end
      api.nvim_buf_set_lines(buf, i - 1, j, false, vim.list_slice(lines, i, j))
      i = j + 1
    else
      i = i + 1
    end
  end
  shown = lines
end))
