" padstorm: an arcade shoot-'em-up played in a buffer of this Vim.
" :Padstorm [record[!] FILE | replay FILE | stop]; see :help padstorm.
" The rest is in autoload/padstorm.vim, loaded on the first :Padstorm.
if exists('g:loaded_padstorm')
  finish
endif
let g:loaded_padstorm = 1

command! -nargs=* -bang -complete=customlist,padstorm#complete Padstorm call padstorm#command(<q-args>, <bang>0)
