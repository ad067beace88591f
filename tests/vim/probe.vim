" Sourced by the Vims of tests/vim/e2e.sh (with g:probe_dir set): what
" they hold, written to files in g:probe_dir for the test to read.
"   frames    every frame the game's buffer held, 20 lines each, in order
"   lines     the game's buffer now (the running game's, else the last one)
"   info      lines "KEY VALUE": the running game, its buffer (its options,
"             its autocommands, its buffer-local mappings while it is the
"             current one), how many buffers, the state of each job's
"             channel, the current buffer and window, Vim's process id
"   messages  :messages
" The last three are written every 50 ms, each whole (written beside and
" renamed).
let s:cpo_save = &cpo
set cpo&vim
let s:dir = g:probe_dir
call mkdir(s:dir, 'p')
call writefile([], s:dir . '/frames')
let s:game_buf = -1

" (Asking only once the package has it: a call would look for it along
" 'runtimepath', loading whatever is found there from the current folder.)
function! s:game() abort
  return exists('*padstorm#game') ? padstorm#game() : {}
endfunction

function! s:keep_frame() abort
  let s:game_buf = s:game().buffer
  call writefile(getbufline(s:game_buf, 1, '$'), s:dir . '/frames', 'a')
endfunction
autocmd User PadstormFrame call s:keep_frame()

function! s:put(name, lines) abort
  call writefile(a:lines, s:dir . '/' . a:name . '.new')
  call rename(s:dir . '/' . a:name . '.new', s:dir . '/' . a:name)
endfunction

function! s:dump(timer) abort
  let game = s:game()
  if get(game, 'buffer', -1) != -1
    let s:game_buf = game.buffer
  endif
  let b = s:game_buf
  call s:put('lines', bufexists(b) ? getbufline(b, 1, '$') : [])
  call s:put('info', [
        \ 'running ' . !empty(game),
        \ 'pid ' . get(game, 'pid', 0),
        \ 'vim ' . getpid(),
        \ 'game_buffer ' . b,
        \ 'game_name ' . bufname(b),
        \ 'game_options ' . join(map(['buftype', 'bufhidden', 'swapfile', 'modifiable', 'undolevels'],
        \   'getbufvar(b, "&" . v:val)'), ' '),
        \ 'game_maps ' . (bufexists(b) && bufnr('%') == b ? len(filter(['<Left>', '<Right>', '<Up>', '<Down>', 'q', 'Q'], 'get(maparg(v:val, "n", 0, 1), "buffer", 0)')) : -1),
        \ 'game_autocmds ' . (bufexists(b) ? len(filter(autocmd_get({'group': 'padstorm'}), 'get(v:val, "bufnr", -1) == b')) : -1),
        \ 'buffers ' . len(getbufinfo()),
        \ 'channels ' . join(map(job_info(), 'ch_status(v:val)')),
        \ 'current ' . bufnr('%'),
        \ 'current_name ' . bufname('%'),
        \ 'current_line ' . getline('.'),
        \ 'wins ' . winnr('$'),
        \ 'tab ' . tabpagenr() . ' ' . tabpagenr('$'),
        \ 'mode ' . mode(),
        \ ])
  call s:put('messages', split(execute('messages'), "\n"))
endfunction
call timer_start(50, function('s:dump'), {'repeat': -1})

let &cpo = s:cpo_save
unlet s:cpo_save
