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

" How long a program may take to say it is padstorm (its first line,
" "padstorm 1 VERSION", which it writes at once): one that has not by then
" is not padstorm, or is stuck, and is stopped.
let s:start_time_ms = 5000
" How long a program may take to end once asked (its input closed, or
" "stop" sent), and then once sent SIGTERM, before the next step.
let s:end_time_ms = 1000
" The pipe protocol this package speaks (the first line's number).
let s:protocol = 1

" This package's folder: host/vim of a padstorm clone, or an installed copy
" of it. Links are followed (the clone's folder may be linked into a
" package folder).
let s:root = fnamemodify(resolve(expand('<sfile>:p')), ':h:h')

" The games of this Vim, by a number of their own (each one record: see
" s:start). The job's callbacks, the timers, the mappings and the
" autocommands of a game hold its number, and look its record up with
" s:game(); one whose end has been taken in is no longer there. At most one
" runs at a time: s:current is its number, 0 when none.
let s:games = {}
let s:count = 0
let s:current = 0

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

" The padstorm program: g:padstorm_program if set, else the first of these
" places that holds one: the clone's own build beside the package, the
" program installed beside the package (the package in
" PREFIX/share/vim/vimfiles/pack/padstorm/start/padstorm, as cmake
" --install and the Debian package put it; the program in PREFIX/games, or
" PREFIX/bin elsewhere than Linux, which root's PATH lacks), padstorm on
" PATH. Returns [path, where it was found], or ['', what to do].
function! padstorm#program() abort
  let set = get(g:, 'padstorm_program', '')
  if type(set) != v:t_string
    return ['', 'g:padstorm_program must be a String, the path of the padstorm program; it is ' . string(set)]
  elseif set !=# ''
    let path = exepath(expand(set))
    return path !=# '' ? [path, 'g:padstorm_program']
          \ : ['', 'g:padstorm_program is ' . string(set) . ', which is not a program that can be run: set it to the path of padstorm']
  endif
  let prefix = matchstr(s:root, '^.\+\ze/share/vim/vimfiles/pack/padstorm/start/padstorm$')
  let places = [[simplify(s:root . '/../../build/native/bin/padstorm'), "the clone's build"]]
  if prefix !=# ''
    let places += [[prefix . '/games/padstorm', 'the installed program'], [prefix . '/bin/padstorm', 'the installed program']]
  endif
  for [path, where] in places + [[exepath('padstorm'), 'PATH']]
    if path !=# '' && executable(path)
      return [path, where]
    endif
  endfor
  return ['', 'the padstorm program is not built or installed: in the padstorm clone run '
        \ . '"cmake --preset native && cmake --build --preset native", or install padstorm, '
        \ . 'or set g:padstorm_program to its path']
endfunction

" Game `id`'s record; {} when there is none (0 is none) or its end has
" been taken in.
function! s:game(id) abort
  return get(s:games, a:id, {})
endfunction

" The running game: {'pid': its program's process id, 'buffer': its buffer
" (-1 until it shows its first frame)}, or {} when none runs. A game runs
" until its end is taken in: its program has ended and its last frame and
" word are read.
" (Only the record is read. Asking Vim about the job, as job_info() or
" job_status() do, may run its exit callback there and then, and with it
" the end of the game: a caller's reading after that would find it gone.)
function! padstorm#game() abort
  let game = s:game(s:current)
  return empty(game) ? {} : {'pid': game.pid, 'buffer': game.buf}
endfunction

" The current game's record while its program runs, else {}.
function! s:running() abort
  let game = s:game(s:current)
  return empty(game) || game.exited ? {} : game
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
  if !empty(s:running())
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
    return s:start(program, [], '')
  endif
  let file = s:file_arg(rest, sub)
  if file !=# ''
    call s:start(program, [subcommand.options[0], file] + subcommand.options[1:], rest)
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
" may change. The program judges it, and says why it refuses one (a FILE
" to record that is there, one to replay that is no regular file...). But
" with --force it writes into whatever is there: record! refuses a FIFO
" (whose reader would take the recording), a device or a socket, links
" followed. Returns '' after saying what is wrong with it.
function! s:file_arg(rest, sub) abort
  if a:rest ==# ''
    call s:err(':Padstorm ' . a:sub . ' needs a FILE')
    return ''
  endif
  let file = fnamemodify(a:rest, ':p')
  if a:sub ==# 'record!' && index(['fifo', 'bdev', 'cdev', 'socket'], getftype(resolve(file))) >= 0
    call s:err('cannot record into ' . file . ': it is not a regular file')
    return ''
  endif
  return file
endfunction

" A game's record; its job's callbacks, its timers, its mappings and its
" buffer's autocommands hold its number (see s:game):
"   id       its number
"   program  the program's path
"   replay   whether it plays a key script (q then sends "stop")
"   typed    FILE as typed after :Padstorm record, for the program's refusal
"   job, pid its program's job and process id
"   greeted  its program's first line said it is padstorm, protocol 1
"   buf      its buffer, -1 until its first frame
"   frame    the picture shown last, its 20 rows
"   rows     the rows of the frame being read, by number
"   tick     the buffer's b:changedtick after the last frame
"   error    its program's "error REASON SENTENCE": [REASON, SENTENCE], or []
"   stderr   the first 20 lines of its program's standard error
"   over     its program's "over HOW SCORE": [HOW, SCORE], or []
"   exited   its program has ended, with exit status `status` (-1 when
"            ended by signal `signal`)
"   closed   its program's output is all read
"   why      how it is being ended (see s:end): '' while it plays, or when
"            its program ends by itself
"   forced   its program was sent a signal to end it
"   timers   its timers
function! s:start(program, args, typed) abort
  let s:count += 1
  let id = s:count
  let game = {'id': id, 'program': a:program, 'replay': index(a:args, '--replay') >= 0, 'typed': a:typed,
        \ 'pid': 0, 'greeted': 0, 'buf': -1, 'frame': repeat([''], 20), 'rows': {}, 'tick': -1,
        \ 'error': [], 'stderr': [], 'over': [], 'exited': 0, 'status': 0, 'signal': '', 'closed': 0,
        \ 'why': '', 'forced': 0, 'timers': []}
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
  " (The record is kept before Vim is asked about the job, which may run
  " its exit callback.)
  let s:games[id] = game
  let s:current = id
  if job_status(game.job) ==# 'fail'
    call remove(s:games, id)
    let s:current = 0
    return s:err('cannot start ' . a:program)
  endif
  let game.pid = job_info(game.job).process
  " A program that says nothing (not padstorm, or held by something) is
  " not left running with Vim waiting on it.
  call s:later(game, s:start_time_ms, 'watchdog')
endfunction

" In `ms` milliseconds, game `game`'s end for `why` (s:on_timer).
function! s:later(game, ms, why) abort
  call add(a:game.timers, timer_start(a:ms, function('s:on_timer', [a:game.id, a:why])))
endfunction

" A game's timer: its end for `why`; the start watchdog's only while the
" program runs and has not said it is padstorm.
function! s:on_timer(id, why, timer) abort
  let game = s:game(a:id)
  if empty(game) || (a:why ==# 'watchdog' && (game.greeted || game.exited))
    return
  endif
  if a:why ==# 'watchdog' && game.why ==# ''
    call s:err(game.program . ' said nothing within ' . s:start_time_ms / 1000 . ' s, and was stopped; is it padstorm?')
  endif
  call s:end(a:id, a:why)
endfunction

" Stops the running or starting game; the buffer keeps its last frame.
function! s:stop() abort
  let game = s:running()
  if empty(game)
    return s:err('no game is running')
  endif
  call s:end(game.id, 'stop')
endfunction

" Goes to the running game's window, or shows its buffer.
function! s:show_running() abort
  let buf = s:running().buf
  if buf == -1 || !bufexists(buf)
    return s:err('the game is starting; :Padstorm stop stops it')
  endif
  call s:show(buf)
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
  " Wiping, deleting or unloading the buffer ends the game.
  execute 'autocmd padstorm BufWipeout,BufUnload <buffer=' . buf . '> call s:end(' . id . ', "gone")'
endfunction

" A key pressed in the game's buffer: its line to the program; q in a
" replay is "stop" (the replay passes keys over). A game being ended takes
" no key. One that cannot be sent ends the game.
function! s:key(id, key) abort
  let game = s:game(a:id)
  if empty(game) || game.exited || game.why !=# ''
    return
  endif
  try
    call ch_sendraw(game.job, (a:key ==# 'q' && game.replay ? 'stop' : a:key) . "\n")
  catch
    call s:err(game.program . ' takes no more keys (' . v:exception . '), and was stopped')
    call s:end(a:id, 'send')
  endtry
endfunction

" A window is closing (:q, :close, CTRL-W c, :only elsewhere, :tabclose):
" when it is the last window of the running game's buffer, the game ends
" as when its buffer is wiped, and the buffer stays, hidden, with the last
" frame. (Another buffer in its window, as :enew, hides the game and it
" goes on.)
function! s:win_closed(win) abort
  let game = s:running()
  " (Popups, and the window Vim lends autocommands, are not the game's.)
  if empty(game) || game.buf == -1 || win_gettype(a:win) !=# ''
    return
  endif
  if winbufnr(a:win) == game.buf && win_findbuf(game.buf) == [a:win]
    call s:end(game.id, 'window')
  endif
endfunction

" Vim is quitting: its games end, without a word.
function! s:leave() abort
  for id in keys(s:games)
    call s:end(id, 'leave')
  endfor
endfunction

" What may be shown of the program's words: printable, and not too long.
function! s:printable(text) abort
  return substitute(strcharpart(a:text, 0, 400), '[[:cntrl:]]', '?', 'g')
endfunction

" A line of the program's standard output: its first line says it is
" padstorm; then frames, an "error" line before it fails, and its "over"
" line as it ends.
function! s:on_out(id, channel, line) abort
  let game = s:game(a:id)
  if empty(game)
    return
  elseif !game.greeted
    return s:greet(game, a:line)
  elseif a:line ==# 'frame'
    let game.rows = {}
  elseif a:line ==# 'end'
    call s:put(game)
  elseif a:line =~# '^\d'
    let row = matchstr(a:line, '^\d\{1,2}\ze ')
    if row !=# '' && row >= 1 && row <= 20
      " (A row is 60 characters: more is not the game's.)
      let game.rows[str2nr(row)] = strcharpart(a:line, len(row) + 1, 60)
    endif
  elseif a:line =~# '^over '
    let game.over = matchlist(a:line, '^over \(\l\+\) \(\d\{1,18}\)$')[1:2]
  elseif a:line =~# '^error ' && empty(game.error)
    let error = matchlist(a:line, '^error \(\l[-a-z]*\) \(.\+\)$')
    let game.error = empty(error) ? [] : [error[1], s:printable(error[2])]
  endif
endfunction

" The program's first line: "padstorm 1 VERSION" says it is padstorm,
" speaking this package's protocol. Anything else ends it, saying why
" (the lines after it are passed over: it is being ended already).
function! s:greet(game, line) abort
  let hello = matchlist(a:line, '^padstorm \(\d\{1,9}\) \(\S\+\)$')
  if !empty(hello) && str2nr(hello[1]) == s:protocol
    let a:game.greeted = 1
    return
  elseif a:game.why !=# ''
    return
  elseif empty(hello)
    call s:err_soon(a:game.program . ' is not padstorm: its first line is not "padstorm '
          \ . s:protocol . ' VERSION"; it was stopped')
  else
    call s:err_soon(a:game.program . ' (padstorm ' . s:printable(hello[2]) . ') speaks the pipe protocol '
          \ . str2nr(hello[1]) . ', this package ' . s:protocol . ': use the package that came with it; it was stopped')
  endif
  call s:end(a:game.id, 'stranger')
endfunction

" Shows a frame: the rows that changed since the last one, or the whole
" frame when the first, or when the buffer was changed by someone else
" since the last frame. A game being ended before its first frame makes
" no buffer.
function! s:put(game) abort
  let game = a:game
  for [row, text] in items(game.rows)
    let game.frame[row - 1] = text
  endfor
  if game.buf == -1
    if game.why !=# ''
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
  let game = s:game(a:id)
  if !empty(game) && len(game.stderr) < 20 && a:line !=# ''
    call add(game.stderr, s:printable(a:line))
  endif
endfunction

function! s:on_close(id, channel) abort
  let game = s:game(a:id)
  if !empty(game)
    let game.closed = 1
    call s:end(a:id, '')
  endif
endfunction

function! s:on_exit(id, job, status) abort
  let game = s:game(a:id)
  if !empty(game)
    let game.exited = 1
    let game.status = a:status
    " (A signal's name; -1 is the status of a program it ended. The job
    " has ended: job_info() runs no callback now.)
    let game.signal = a:status < 0 ? toupper(job_info(a:job).termsig) : ''
    call s:end(a:id, '')
  endif
endfunction

" Every way a game ends comes here, `why` saying how (the first one given
" is kept, and says how it ended):
"   ''          its program ends by itself (q, the game won or lost, a
"               replay played, a FILE refused, a crash): its callbacks
"   'stop'      :Padstorm stop
"   'watchdog'  its program said nothing within s:start_time_ms
"   'stranger'  its program's first line is not padstorm's, protocol 1
"   'send'      a key could not be sent
"   'gone'      its buffer was wiped, deleted or unloaded
"   'window'    its last window was closed
"   'leave'     Vim is quitting
"   'term', 'kill'  its program was still there s:end_time_ms after it was
"               asked to end, and after SIGTERM
" A program still running is asked to end (s:ask_to_end). Once it has
" ended and its output is all read, everything of the game goes, once: its
" record, its timers, its buffer's autocommands and mappings (the buffer
" keeps the last frame); and the message area says how it ended.
function! s:end(id, why) abort
  let game = s:game(a:id)
  if empty(game)
    return
  endif
  if game.why ==# ''
    let game.why = a:why
  endif
  if !game.exited
    return s:ask_to_end(game, a:why)
  endif
  if !game.closed
    return
  endif
  call remove(s:games, game.id)
  if s:current == game.id
    let s:current = 0
  endif
  call map(game.timers, 'timer_stop(v:val)')
  let buf = game.buf
  if buf != -1 && bufexists(buf)
    execute 'autocmd! padstorm * <buffer=' . buf . '>'
    if bufloaded(buf)
      let s:finished[buf] = game.tick
      call s:unmap(buf, s:keys)
    endif
  endif
  call s:verdict(game)
endfunction

" Asks game `game`'s program to end, for `why` (see s:end): its input
" closed when its buffer or window went or Vim quits (a recording ends
" with close on that tick); "stop" for :Padstorm stop (padstorm's own end:
" "over stopped"); SIGTERM for the rest. One still there s:end_time_ms
" later is sent SIGTERM, then SIGKILL. (Vim quitting sends SIGTERM itself,
" to a program still running: 'stoponexit'.)
function! s:ask_to_end(game, why) abort
  let game = a:game
  let next = 'term'
  if index(['gone', 'window', 'leave'], a:why) >= 0
    try
      call ch_close_in(game.job)
    catch
    endtry
  elseif a:why ==# 'stop'
    try
      call ch_sendraw(game.job, "stop\n")
    catch
    endtry
  elseif a:why ==# 'kill'
    let game.forced = 1
    return job_stop(game.job, 'kill')
  elseif a:why !=# ''
    let game.forced = 1
    call job_stop(game.job)
    let next = 'kill'
  endif
  if a:why !=# '' && a:why !=# 'leave'
    call s:later(game, s:end_time_ms, next)
  endif
endfunction

" What the program's end words mean, by HOW, for its score.
let s:over_words = {
      \ 'won': 'game over, score %s. :Padstorm starts another.',
      \ 'lost': 'game over, score %s. :Padstorm starts another.',
      \ 'quit': 'game over, score %s. :Padstorm starts another.',
      \ 'played': 'the recording has played, score %s.',
      \ 'stopped': 'the game was stopped, score %s.',
      \ }

" Says how game `game` ended: what went wrong, in the program's words (a
" FILE it refuses, a bad key script: its line and token), or its score.
" Nothing when Vim quits, when the package said it already (a program
" that is not padstorm, or takes no keys), or when the package ended it
" with a signal.
function! s:verdict(game) abort
  let game = a:game
  if index(['watchdog', 'stranger', 'send', 'leave'], game.why) >= 0 || (game.forced && game.status < 0)
    return
  endif
  " The last frame on the screen first: a redraw after the message would
  " clear it.
  redraw
  if game.status != 0
    return s:err_soon(s:failure(game))
  elseif !game.greeted
    return s:err_soon(game.program . ' ended without saying it is padstorm; is it padstorm?')
  endif
  let [how, score; rest] = game.over + ['', '']
  if has_key(s:over_words, how)
    echo 'padstorm: ' . printf(s:over_words[how], score)
  endif
endfunction

" What went wrong with game `game`'s program, which ended with a status
" other than 0: its error line's sentence (a FILE that exists said in this
" command's words), else its standard error, else its status.
function! s:failure(game) abort
  let game = a:game
  let [reason, sentence; rest] = game.error + ['', '']
  if reason ==# 'exists' && game.typed !=# ''
    return fnamemodify(game.typed, ':p') . ' exists: :Padstorm record! ' . game.typed . ' replaces it'
  elseif sentence !=# ''
    return sentence
  elseif !empty(game.stderr)
    return join(map(copy(game.stderr), 'substitute(v:val, "^padstorm: ", "", "")'), '; ')
  endif
  return game.program . (game.signal !=# '' ? ' was ended by SIG' . game.signal : ' ended with status ' . game.status)
        \ . (game.greeted ? '' : '; is it padstorm?')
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
