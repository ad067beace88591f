" Sourced by a Vim of tests/vim/e2e.sh (with g:cycle_dir and g:cycle_games
" set): plays g:cycle_games games one after another, each ended another way
" once it has shown two frames, while a timer asks padstorm#game() every
" 10 ms, as a plugin of the user's might. When the last game has ended it
" writes g:cycle_dir/done, lines "KEY VALUE":
"   games     how many games ended
"   errors    what padstorm#game() threw, and Vim's last error, if any
"   autocmds  the package's autocommands left (2: its own, for Vim)
"   timers    the package's timers left
let s:cpo_save = &cpo
set cpo&vim
let s:ways = ['bdelete', 'bwipeout', 'bunload', 'stop', 'quit', 'q']
let s:ended = 0
let s:errors = []
let s:state = 'idle'
let s:frames = 0
autocmd User PadstormFrame let s:frames += 1

function! s:ask(timer) abort
  try
    call padstorm#game()
  catch
    call add(s:errors, v:exception)
  endtry
endfunction

" Ends the running game the way of game number `n`.
function! s:end_game(n, buf) abort
  let way = s:ways[a:n % len(s:ways)]
  if way ==# 'stop'
    Padstorm stop
  elseif way ==# 'quit'
    " (Its last window closed.)
    aboveleft new
    wincmd j
    quit
  elseif way ==# 'q'
    call feedkeys('q')
  else
    " (Vim unloads no buffer when it is the only one loaded.)
    if way ==# 'bunload'
      enew
    endif
    execute way a:buf
  endif
endfunction

function! s:step(timer) abort
  let game = padstorm#game()
  if s:state ==# 'idle' && empty(game)
    if s:ended == g:cycle_games
      return s:finish(a:timer)
    endif
    let s:frames = 0
    let s:state = 'playing'
    Padstorm
  elseif s:state ==# 'playing' && !empty(game) && s:frames >= 2
    let s:state = 'ending'
    call s:end_game(s:ended, game.buffer)
  elseif s:state ==# 'ending' && empty(game)
    let s:ended += 1
    let s:state = 'idle'
  endif
endfunction

function! s:finish(timer) abort
  call timer_stop(a:timer)
  call timer_stop(s:asking)
  let package = filter(timer_info(), 'string(v:val.callback) =~# "_on_timer"')
  call writefile(['games ' . s:ended, 'errors ' . join(s:errors + [v:errmsg], ' | '),
        \ 'autocmds ' . len(autocmd_get({'group': 'padstorm'})), 'timers ' . len(package)],
        \ g:cycle_dir . '/done')
endfunction

call mkdir(g:cycle_dir, 'p')
let v:errmsg = ''
let s:asking = timer_start(10, function('s:ask'), {'repeat': -1})
call timer_start(20, function('s:step'), {'repeat': -1})

let &cpo = s:cpo_save
unlet s:cpo_save
