" :Padstorm: runs the padstorm program as a job of this Vim (padstorm
" --pipe: keys a line at a time on its standard input, the rows of each
" frame that changed on its standard output) and shows the game in a
" scratch buffer of its own.
" Loaded once, by plugin/padstorm.vim; Vim's own look for this file along
" 'runtimepath' finds it again and leaves it as it is.
if exists('s:loaded')
  finish
endif
let s:loaded = 1
let s:cpo_save = &cpo
set cpo&vim

" How long a program may take to show the game's first frame. A game shows
" it a tick after it starts; a program that has not by then is not the
" game, or is stuck, and is stopped.
let s:start_time_ms = 5000

" This package's folder: host/vim of a padstorm clone, or an installed copy
" of it. Links are followed (the clone's folder may be linked into a
" package folder).
let s:root = fnamemodify(resolve(expand('<sfile>:p')), ':h:h')

" The games of this Vim, by a number of their own: each a dictionary with
" its job, its buffer (-1 until its first frame), its frame and how it
" ended. At most one runs at a time; s:current is its number, or 0.
let s:games = {}
let s:count = 0
let s:current = 0
" Vim is quitting: the games end without a word.
let s:leaving = 0

" The buffers a finished game left, by number, with the b:changedtick of
" its last frame: a new game takes one again only while it is exactly as
" its game left it.
let s:finished = {}

" The keys mapped in a game's buffer: each writes its line to the program
" (Q as well as q: the controls say Q, which would be Vim's Ex mode).
let s:keys = ['<Left>', '<Right>', '<Up>', '<Down>', 'q', 'Q']

" The buffer's first name; a name with a scheme is never made a full path,
" and no file of that name is read or written.
let s:name = 'padstorm://game'

augroup padstorm
  autocmd!
  autocmd VimLeavePre * call s:leave()
  autocmd WinClosed * call s:win_closed(str2nr(expand('<amatch>')))
augroup END

" The subcommands, as typed: the program's options each one adds (FILE
" goes after the first), or the function it runs. They drive both
" :Padstorm and its completion.
let s:subcommands = {
      \ 'record': {'options': ['--record']},
      \ 'record!': {'options': ['--record', '--force']},
      \ 'replay': {'options': ['--replay']},
      \ 'stop': {'run': 's:stop'},
      \ }

" Says an error, whole, as ErrorMsg; :messages keeps it. A message longer
" than the command line is not shortened in the middle (the T flag of
" 'shortmess', which Vim has by default): it takes the lines it needs, and
" one that reaches the ruler's columns on the last line goes on to a line
" of its own, which has Vim ask for Enter, where the ruler would have been
" drawn over its end.
function! s:err(message) abort
  let v:errmsg = 'padstorm: ' . a:message
  let shortmess = &shortmess
  set shortmess-=T
  try
    echohl ErrorMsg
    echomsg v:errmsg
    if strdisplaywidth(v:errmsg) > &cmdheight * &columns - 31
      echon "\n"
    endif
  finally
    echohl None
    let &shortmess = shortmess
  endtry
endfunction

" An error in a job's callback: said from a timer, once the callback has
" returned. (Vim redraws the screen after a job's callback, which wipes a
" message of more lines than the command line before it can be read.)
function! s:err_soon(message) abort
  let v:errmsg = 'padstorm: ' . a:message
  call timer_start(0, {-> s:err(a:message)})
endfunction

" The padstorm program: g:padstorm_program if set, else the clone's own
" build beside the package, else the program installed beside the package,
" else padstorm on PATH. Returns [path, where it was found], or ['', what
" to do].
function! padstorm#program() abort
  if exists('g:padstorm_program')
    let set = g:padstorm_program
    if type(set) != v:t_string
      return ['', 'g:padstorm_program must be a String, the path of the padstorm program; it is ' . string(set)]
    endif
    if set !=# ''
      let path = exepath(expand(set))
      if path ==# ''
        return ['', 'g:padstorm_program is ' . string(set) . ', which is not a program that can be run: set it to the path of padstorm']
      endif
      return [path, 'g:padstorm_program']
    endif
  endif
  let built = simplify(s:root . '/../../build/native/bin/padstorm')
  if executable(built)
    return [built, "the clone's build"]
  endif
  " Installed (cmake --install, the Debian package): the package is in
  " PREFIX/share/vim/vimfiles/pack/padstorm/start/padstorm and the program
  " in PREFIX/games (PREFIX/bin elsewhere than Linux), which root's PATH
  " lacks.
  let suffix = '/share/vim/vimfiles/pack/padstorm/start/padstorm'
  if strpart(s:root, len(s:root) - len(suffix)) ==# suffix
    let prefix = strpart(s:root, 0, len(s:root) - len(suffix))
    for dir in ['games', 'bin']
      let installed = prefix . '/' . dir . '/padstorm'
      if executable(installed)
        return [installed, 'the installed program']
      endif
    endfor
  endif
  let path = exepath('padstorm')
  if path !=# ''
    return [path, 'PATH']
  endif
  return ['', 'the padstorm program is not built or installed: in the padstorm clone run '
        \ . '"cmake --preset native && cmake --build --preset native", or install padstorm, '
        \ . 'or set g:padstorm_program to its path']
endfunction

" The running game: {'pid': its program's process id, 'buffer': its buffer
" (-1 until it shows its first frame)}, or {} when none runs. A game runs
" until its end is taken in: its program has ended and its last frame and
" word are read.
function! padstorm#game() abort
  if !has_key(s:games, s:current)
    return {}
  endif
  let game = s:games[s:current]
  return {'pid': job_info(game.job).process, 'buffer': game.buf}
endfunction

function! s:running() abort
  return s:current != 0 && has_key(s:games, s:current) && job_status(s:games[s:current].job) ==# 'run'
endfunction

" :Padstorm [record[!] FILE | replay FILE | stop]; :Padstorm! record FILE
" is :Padstorm record! FILE.
function! padstorm#command(args, bang) abort
  let args = trim(a:args)
  let sub = matchstr(args, '^\S*')
  let rest = trim(strpart(args, len(sub)))
  if a:bang && sub =~# '^record!\=$'
    let sub = 'record!'
  elseif a:bang
    return s:err('! is for :Padstorm record! FILE, which replaces FILE')
  endif
  if sub !=# '' && !has_key(s:subcommands, sub)
    return s:err('unknown argument ' . string(sub) . ': :Padstorm [record[!] FILE | replay FILE | stop]')
  endif
  if !has('job') || !has('channel')
    return s:err('this Vim has no +job and +channel, which padstorm needs: use a Vim built with them (Debian''s vim, vim-nox or vim-gtk3)')
  endif
  let subcommand = get(s:subcommands, sub, {})
  if has_key(subcommand, 'run')
    if rest !=# ''
      return s:err(':Padstorm ' . sub . ' takes no FILE')
    endif
    return call(function(subcommand.run), [])
  endif
  if s:running()
    if sub !=# ''
      return s:err('a game is running: end it first (q, or :Padstorm stop)')
    endif
    return s:show_running()
  endif
  let [program, where] = padstorm#program()
  if program ==# ''
    return s:err(where)
  endif
  if sub ==# ''
    return s:start(program, [])
  endif
  let file = s:file_arg(rest, sub)
  if file !=# ''
    call s:start(program, [subcommand.options[0], file] + subcommand.options[1:])
  endif
endfunction

" Completes :Padstorm: a subcommand, then a file after one that takes one.
function! padstorm#complete(lead, line, pos) abort
  let words = split(strpart(a:line, 0, a:pos), '\s\+', 1)
  if len(words) <= 2
    return filter(sort(keys(s:subcommands)), 'stridx(v:val, a:lead) == 0')
  endif
  if has_key(get(s:subcommands, words[1], {}), 'options')
    return getcompletion(a:lead, 'file')
  endif
  return []
endfunction

" The file named after a subcommand, taken as it is written (no wildcards,
" no backticks, no % for the current file; only a leading ~ is the home
" folder), made absolute: the program's working folder is this Vim's, which
" may change. Returns '' after saying what is wrong with it.
function! s:file_arg(rest, sub) abort
  if a:rest ==# ''
    call s:err(':Padstorm ' . a:sub . ' needs a FILE')
    return ''
  endif
  let file = fnamemodify(a:rest, ':p')
  let type = getftype(file)
  let target = type ==# 'link' ? getftype(resolve(file)) : type
  if a:sub ==# 'replay'
    " A FIFO or a device would hold the program before the game starts.
    if target ==# ''
      call s:err('cannot replay ' . file . ': there is no such file')
    elseif target !=# 'file'
      call s:err('cannot replay ' . file . ': it is not a regular file')
    elseif !filereadable(file)
      call s:err('cannot replay ' . file . ': it cannot be read')
    else
      return file
    endif
    return ''
  endif
  " record: a file that is there (or a link, even to nothing) is replaced
  " only with !, and only when it is a regular file.
  if type !=# ''
    if a:sub !=# 'record!'
      call s:err(file . ' exists: :Padstorm record! ' . a:rest . ' replaces it')
      return ''
    endif
    if target !=# 'file'
      call s:err('cannot record into ' . file . ': it is not a regular file')
      return ''
    endif
  endif
  return file
endfunction

function! s:start(program, args) abort
  let s:count += 1
  let id = s:count
  let game = {'id': id, 'program': a:program, 'buf': -1, 'frame': repeat([''], 20), 'rows': {},
        \ 'tick': -1, 'stderr': [], 'over': '', 'stopped': 0, 'exited': 0, 'closed': 0,
        \ 'status': 0, 'timer': -1, 'replay': index(a:args, '--replay') >= 0}
  try
    let game.job = job_start([a:program, '--pipe'] + a:args, {
          \ 'in_mode': 'nl', 'out_mode': 'nl', 'err_mode': 'nl',
          \ 'out_cb': function('s:on_out', [id]),
          \ 'err_cb': function('s:on_err', [id]),
          \ 'close_cb': function('s:on_close', [id]),
          \ 'exit_cb': function('s:on_exit', [id]),
          \ 'stoponexit': 'term',
          \ })
  catch
    return s:err('cannot start ' . a:program . ': ' . v:exception)
  endtry
  if job_status(game.job) ==# 'fail'
    return s:err('cannot start ' . a:program)
  endif
  let s:games[id] = game
  let s:current = id
  " A program that shows nothing (not padstorm, or held by something) is
  " not left running with Vim waiting on it.
  let game.timer = timer_start(s:start_time_ms, function('s:no_show', [id]))
endfunction

function! s:no_show(id, timer) abort
  let game = get(s:games, a:id, {})
  if empty(game) || game.buf != -1 || job_status(game.job) !=# 'run'
    return
  endif
  let game.stopped = 1
  call s:kill(game)
  call s:err(game.program . ' showed no game within ' . s:start_time_ms / 1000 . ' s, and was stopped; is it padstorm?')
endfunction

" Ends the game's program: SIGTERM, and SIGKILL a second later if it is
" still there.
function! s:kill(game) abort
  call job_stop(a:game.job)
  call timer_start(1000, {-> job_status(a:game.job) ==# 'run' ? job_stop(a:game.job, 'kill') : 0})
endfunction

" Stops the running or starting game; the buffer keeps its last frame.
function! s:stop() abort
  if !s:running()
    return s:err('no game is running')
  endif
  let game = s:games[s:current]
  let game.stopped = 1
  call s:kill(game)
endfunction

" Goes to the running game's window, or shows its buffer.
function! s:show_running() abort
  let game = s:games[s:current]
  if game.buf == -1 || !bufexists(game.buf)
    return s:err('the game is starting; :Padstorm stop stops it')
  endif
  call s:show(game.buf)
endfunction

" Shows buffer `buf`: its window if it has one (in this tab page, or else
" in any), else in the current window, or in a new one above it when the
" current window cannot leave its buffer.
function! s:show(buf) abort
  let win = bufwinid(a:buf)
  if win == -1
    let win = get(win_findbuf(a:buf), 0, -1)
  endif
  if win != -1
    call win_gotoid(win)
  else
    try
      execute 'silent keepalt buffer' a:buf
    catch
      execute 'silent keepalt aboveleft 20split'
      execute 'silent keepalt buffer' a:buf
    endtry
  endif
  setlocal nowrap nonumber norelativenumber nolist nospell nocursorline nocursorcolumn
  setlocal signcolumn=no foldcolumn=0 colorcolumn=
endfunction

" A new buffer's name: padstorm://game, unless a buffer has that name, or
" something there has it (a folder padstorm:/game in the current folder).
function! s:new_name() abort
  let name = s:name
  let n = 2
  while bufexists(name) || getftype(name) !=# ''
    let name = s:name . '-' . n
    let n += 1
  endwhile
  return name
endfunction

" The buffer for game `game`: a finished game's buffer if one is exactly as
" its game left it, else a new one. Shows it, and maps the keys in it.
function! s:take_buffer(game) abort
  let buf = -1
  for [b, tick] in items(s:finished)
    let b = str2nr(b)
    if buf == -1 && bufloaded(b) && getbufvar(b, '&buftype') ==# 'nofile' && !getbufvar(b, '&modified')
          \ && getbufvar(b, 'changedtick') == tick && stridx(bufname(b), s:name) == 0
      let buf = b
    endif
  endfor
  let s:finished = {}
  if buf == -1
    let buf = bufadd(s:new_name())
    call setbufvar(buf, '&buftype', 'nofile')
    call setbufvar(buf, '&swapfile', 0)
    call bufload(buf)
  endif
  " No file, no swap file, no undo: Vim's memory stays flat however long
  " the game. Only the game writes the buffer.
  call setbufvar(buf, '&buftype', 'nofile')
  call setbufvar(buf, '&bufhidden', 'hide')
  call setbufvar(buf, '&swapfile', 0)
  call setbufvar(buf, '&undolevels', -1)
  call setbufvar(buf, '&buflisted', 1)
  call setbufvar(buf, '&modifiable', 0)
  let a:game.buf = buf
  call s:show(buf)
  let id = a:game.id
  " The keys of the game, in its buffer only.
  for lhs in s:keys
    let key = lhs ==? 'q' ? 'q' : tolower(lhs[1:-2])
    execute 'nnoremap <buffer> <nowait> <silent>' lhs '<Cmd>call <SID>key(' . id . ', ' . string(key) . ')<CR>'
  endfor
  " Wiping or unloading the buffer ends the game.
  execute 'autocmd padstorm BufWipeout,BufUnload <buffer=' . buf . '> call s:gone(' . id . ')'
endfunction

" A key pressed in the game's buffer: its line to the program. q in a
" replay stops it.
function! s:key(id, key) abort
  let game = get(s:games, a:id, {})
  if empty(game) || job_status(game.job) !=# 'run'
    return
  endif
  let line = a:key ==# 'q' && game.replay ? 'stop' : a:key
  try
    call ch_sendraw(game.job, line . "\n")
  catch
  endtry
endfunction

" The game's buffer is going: its program's input closes, which ends it.
function! s:gone(id) abort
  let game = get(s:games, a:id, {})
  if empty(game)
    return
  endif
  let game.gone = 1
  call s:close_in(game)
endfunction

" A window is closing (:q, :close, CTRL-W c, :only elsewhere, :tabclose):
" when it is the last window of the running game's buffer, the game ends
" as when its buffer is wiped, and the buffer stays, hidden, with the last
" frame. (Another buffer in its window, as :enew, hides the game and it
" goes on.)
function! s:win_closed(win) abort
  " (Popups, and the window Vim lends autocommands, are not the game's.)
  if !s:running() || win_gettype(a:win) !=# ''
    return
  endif
  let game = s:games[s:current]
  if game.buf != -1 && winbufnr(a:win) == game.buf && win_findbuf(game.buf) == [a:win]
    call s:close_in(game)
  endif
endfunction

" Closes the program's input, which ends the game (a recording ends with
" close on that tick).
function! s:close_in(game) abort
  let game = a:game
  if job_status(game.job) ==# 'run'
    try
      call ch_close_in(game.job)
    catch
    endtry
    " (A program that does not end there is not padstorm: it is stopped.)
    call timer_start(1000, {-> job_status(game.job) ==# 'run' ? s:kill(game) : 0})
  endif
endfunction

function! s:leave() abort
  let s:leaving = 1
  for game in values(s:games)
    if job_status(game.job) ==# 'run'
      try
        call ch_close_in(game.job)
      catch
      endtry
    endif
  endfor
endfunction

function! s:on_out(id, channel, line) abort
  let game = get(s:games, a:id, {})
  if empty(game)
    return
  endif
  if a:line ==# 'frame'
    let game.rows = {}
  elseif a:line ==# 'end'
    call s:put(game)
  elseif a:line =~# '^over '
    let game.over = a:line
  else
    let row = matchstr(a:line, '^\d\+\ze ')
    if row !=# '' && row >= 1 && row <= 20
      let game.rows[str2nr(row)] = strpart(a:line, len(row) + 1)
    endif
  endif
endfunction

" Shows a frame: the rows that changed since the last one, or the whole
" frame when the first, or when the buffer was changed by someone else
" since the last frame.
function! s:put(game) abort
  let game = a:game
  for [row, text] in items(game.rows)
    let game.frame[row - 1] = text
  endfor
  if game.buf == -1
    if get(game, 'gone', 0)
      return
    endif
    call s:take_buffer(game)
    let whole = 1
  else
    let whole = getbufvar(game.buf, 'changedtick') != game.tick
  endif
  let buf = game.buf
  if !bufloaded(buf)
    return
  endif
  call setbufvar(buf, '&modifiable', 1)
  if whole
    call setbufline(buf, 1, game.frame)
    let last = len(getbufline(buf, 1, '$'))
    if last > 20
      silent call deletebufline(buf, 21, last)
    endif
  else
    for [row, text] in items(game.rows)
      call setbufline(buf, str2nr(row), text)
    endfor
  endif
  call setbufvar(buf, '&modifiable', 0)
  let game.tick = getbufvar(buf, 'changedtick')
  let game.rows = {}
  call s:keep_in_view(buf)
  if exists('#User#PadstormFrame')
    doautocmd <nomodeline> User PadstormFrame
  endif
endfunction

" A window of the game's buffer shows the whole picture when it has room
" for its 20 lines; in a shorter one the bottom of the picture shows: the
" ship's row (the 16th), the playfield's edge and the controls, with the
" cursor on the last line; in one of fewer than 5 lines, the ship's row
" and those below it, with the cursor in the middle. There no 'scrolloff'
" moves the view again.
function! s:keep_in_view(buf) abort
  for win in win_findbuf(a:buf)
    let info = get(getwininfo(win), 0, {})
    if empty(info)
      continue
    endif
    let height = info.height
    if height >= 20
      let [top, line] = [1, min([20, 1 + (height - 1) / 2])]
    elseif height >= 5
      let [top, line] = [21 - height, 20]
    else
      let [top, line] = [16, 16 + max([0, height - 1]) / 2]
    endif
    if info.topline != top
      " (Not where a window cannot be entered, as from the command-line
      " window: the picture stays as it is there.)
      try
        call win_execute(win, printf('call winrestview({"topline": %d, "lnum": %d, "col": 0})', top, line))
      catch
      endtry
    endif
  endfor
endfunction

function! s:on_err(id, channel, line) abort
  let game = get(s:games, a:id, {})
  if !empty(game) && len(game.stderr) < 20 && a:line !=# ''
    call add(game.stderr, a:line)
  endif
endfunction

function! s:on_close(id, channel) abort
  let game = get(s:games, a:id, {})
  if !empty(game)
    let game.closed = 1
    if game.exited
      call s:end(game)
    endif
  endif
endfunction

function! s:on_exit(id, job, status) abort
  let game = get(s:games, a:id, {})
  if !empty(game)
    let game.exited = 1
    let game.status = a:status
    if game.closed
      call s:end(game)
    endif
  endif
endfunction

" The game's program has ended and its output is read: everything of the
" game goes (its mappings, its autocommands, its timer); the buffer keeps
" the last frame, and the message area says how the game ended.
function! s:end(game) abort
  let game = a:game
  call remove(s:games, game.id)
  if s:current == game.id
    let s:current = 0
  endif
  call timer_stop(game.timer)
  let buf = game.buf
  if buf != -1 && bufexists(buf)
    execute 'autocmd! padstorm * <buffer=' . buf . '>'
    if bufloaded(buf)
      let s:finished[buf] = game.tick
      call s:unmap(buf, s:keys)
    endif
  endif
  if s:leaving || game.stopped
    return
  endif
  " The last frame on the screen first: a redraw after the message would
  " clear it.
  redraw
  " What went wrong, in the program's words (a bad key script: its line
  " and token).
  let said = join(map(copy(game.stderr), 'substitute(v:val, "^padstorm: ", "", "")'), '; ')
  if game.status != 0
    return s:err_soon(said !=# '' ? said : 'the program ended with status ' . game.status)
  endif
  let over = matchlist(game.over, '^over \(\S\+\) \(\d\+\)$')
  let [how, score] = [get(over, 1, ''), get(over, 2, '')]
  if how ==# 'played'
    echo 'padstorm: the recording has played, score ' . score . '.'
  elseif how ==# 'stopped'
    echo 'padstorm: the replay was stopped, score ' . score . '.'
  elseif how ==# 'game'
    echo 'padstorm: game over, score ' . score . '. :Padstorm starts another.'
  elseif buf == -1
    call s:err_soon(game.program . ' ended without showing a game' . (said !=# '' ? ': ' . said : '; is it padstorm?'))
  endif
endfunction

" Removes the game's mappings of `lhs` from buffer `buf`. Buffer-local
" mappings are removed in their buffer: in a window that shows it, or in
" a hidden popup window made for the moment.
function! s:unmap(buf, lhses) abort
  " (One command each: a mapping command takes | as part of its text.)
  let commands = map(copy(a:lhses), '"silent! nunmap <buffer> " . v:val')
  if bufnr('%') == a:buf
    for command in commands
      execute command
    endfor
    return
  endif
  let win = get(win_findbuf(a:buf), 0, -1)
  let popup = win == -1 ? popup_create(a:buf, {'hidden': 1}) : -1
  call win_execute(win == -1 ? popup : win, commands)
  if popup != -1
    call popup_close(popup)
  endif
endfunction

let &cpo = s:cpo_save
unlet s:cpo_save
