" padstorm: an arcade shoot-'em-up played in a buffer of this Vim.
" :Padstorm [record[!] FILE | replay FILE | stop]; see :help padstorm.
" The rest is in autoload/padstorm.vim.
if exists('g:loaded_padstorm')
  finish
endif
let g:loaded_padstorm = 1

" The rest is loaded now, from this package's own folder (this file's,
" links followed): 'runtimepath' may hold this package by a path relative
" to the current folder, and after a :cd it would name another folder's
" autoload/padstorm.vim. Vim looks for that file along 'runtimepath' the
" first time a padstorm# name is used, even when the function is there
" already: the call below has it look now, in the folder Vim started in,
" where it finds this same file (which is not loaded twice), and never
" again.
execute 'source' fnameescape(fnamemodify(resolve(expand('<sfile>:p')), ':h:h') . '/autoload/padstorm.vim')
call padstorm#game()

command! -nargs=* -bang -complete=customlist,padstorm#complete Padstorm call padstorm#command(<q-args>, <bang>0)
