;;; 50padstorm.el --- padstorm's commands in Debian's Emacs  -*- lexical-binding: t -*-

;;; Commentary:

;; Debian's Emacs loads this file at startup from /etc/emacs/site-start.d.
;; It autoloads the commands of padstorm.el, which the padstorm package
;; puts in site-lisp, on the `load-path' of every Emacs: M-x padstorm then
;; works with no configuration.  With no padstorm.el there (the package
;; removed, this file kept) it does nothing.

;;; Code:

(when (locate-library "padstorm")
  (autoload 'padstorm "padstorm" "Play padstorm in the buffer *padstorm*." t)
  (autoload 'padstorm-record "padstorm" "Play padstorm, recording its keys into FILE." t)
  (autoload 'padstorm-replay "padstorm" "Play the key script FILE in the buffer *padstorm*." t)
  (autoload 'padstorm-stop "padstorm" "End the game that is running or starting." t))

;;; 50padstorm.el ends here
