;;; padstorm.el --- Play padstorm, an arcade shoot-'em-up, in a buffer  -*- lexical-binding: t -*-

;; Copyright (C) 2026 the padstorm authors

;; Author: the padstorm authors <padstorm@example.org>
;; Version: 1.0.0
;; Package-Requires: ((emacs "28.1"))
;; Keywords: games
;; SPDX-License-Identifier: MIT

;; This file is not part of GNU Emacs.

;;; Commentary:

;; padstorm has no window of its own: twenty times a second it writes its
;; whole picture, 60 columns by 20 rows of text, into a buffer.  This
;; package runs the padstorm program (`padstorm --pipe') and shows the game
;; in the buffer *padstorm*.  Move the ship with Left and Right, shoot with
;; Up, fire the special attack with Down, and quit with q.
;;
;; Commands:
;;
;;   M-x padstorm         start a game, or go to the one that is running
;;   M-x padstorm-record  start a game that records its keys into a FILE,
;;                        a key script that padstorm-replay plays back; a
;;                        FILE that exists is replaced only with C-u
;;   M-x padstorm-replay  play a key script; q stops it
;;   M-x padstorm-stop    end the game that is running or starting
;;
;; The program is `padstorm-program' if set, else the build of the clone
;; this file is in (build/native/bin/padstorm), else the program installed
;; beside this file (PREFIX/games/padstorm for
;; PREFIX/share/emacs/site-lisp/padstorm.el), else padstorm on `exec-path'.

;;; Code:

(defgroup padstorm nil
  "An arcade shoot-'em-up played in a buffer."
  :group 'games
  :prefix "padstorm-")

(defcustom padstorm-program nil
  "The padstorm program, or nil to find it.
nil finds it: the build of the padstorm clone this file is in, else
the program installed beside this file, else padstorm on the
variable `exec-path'.  A name without a folder is looked up there."
  :type '(choice (const :tag "Found automatically" nil)
                 (file :tag "Program"))
  :group 'padstorm)

(defconst padstorm-version "1.0.0"
  "The version of this package, which is also the program's.")

(defconst padstorm--start-seconds 5
  "How long a program may take to show the game's first frame.
A game shows one at once; a program that has not by then is not the
game, or is stuck, and is stopped.")

(defconst padstorm--rows 20
  "The rows of the game's picture, each one line of the buffer.")

(defconst padstorm--ship-line 16
  "The line of the game's picture the ship moves along.
The playfield's row 13, the picture's row 15 counting from 0.")

(defconst padstorm--longest-line 4096
  "The longest line the program may write; a longer one stops it.
padstorm's longest line is a row: its number and 60 characters.")

(defconst padstorm--buffer-name "*padstorm*"
  "The name of the game's buffer.")

(defconst padstorm--directory
  (let ((file (or load-file-name buffer-file-name (locate-library "padstorm"))))
    (and file (file-name-directory (file-truename file))))
  "The folder this file was loaded from, links followed.")

(defvar padstorm--process nil
  "The process of the game that is running or starting, or nil.")

(defun padstorm--runnable (file)
  "Return FILE if it is a program that can be run, else nil."
  (and (file-executable-p file) (not (file-directory-p file)) file))

(defun padstorm--program ()
  "Return the padstorm program's file name.
Signal a `user-error' saying what to do when there is none."
  (let ((set padstorm-program))
    (cond
     ((and set (not (stringp set)))
      (user-error "%s" (format "padstorm: `padstorm-program' must be a string, the padstorm program; it is %S"
                               set)))
     ((and set (not (string= set "")))
      (or (if (file-name-directory set)
              (padstorm--runnable (expand-file-name set))
            (executable-find set))
          (user-error "%s" (format "padstorm: `padstorm-program' is %S, which is not a program that can be run: set it to the padstorm program"
                                   set))))
     ((and padstorm--directory
           (padstorm--runnable (expand-file-name "../../build/native/bin/padstorm"
                                                 padstorm--directory))))
     ;; Installed (cmake --install, the Debian package): this file is in
     ;; PREFIX/share/emacs/site-lisp and the program in PREFIX/games
     ;; (PREFIX/bin elsewhere than Linux), which root's PATH lacks.
     ((and padstorm--directory
           (string-match "/share/emacs/site-lisp/\\'" padstorm--directory)
           (let ((prefix (substring padstorm--directory 0 (match-beginning 0))))
             (or (padstorm--runnable (concat prefix "/games/padstorm"))
                 (padstorm--runnable (concat prefix "/bin/padstorm"))))))
     ((executable-find "padstorm"))
     (t
      (user-error "%s" (concat "padstorm: the padstorm program is not built or installed: "
                               "in the padstorm clone run \"cmake --preset native && "
                               "cmake --build --preset native\", or install padstorm, "
                               "or set `padstorm-program' to its path"))))))

(defun padstorm--say (text &optional face)
  "Show TEXT in the echo area, with FACE if given."
  (message "%s" (if face (propertize text 'face face) text)))

(defun padstorm--running ()
  "Return the process of the game that is running or starting, or nil."
  (and padstorm--process (process-live-p padstorm--process) padstorm--process))

(defun padstorm--send (line)
  "Write LINE to the running game's program, if there is a game."
  (let ((proc (padstorm--running)))
    (when proc
      (condition-case nil
          (process-send-string proc (concat line "\n"))
        ;; The program has just ended: its sentinel says how.
        (error nil)))))

;;; The game's buffer

(defvar padstorm-mode-map
  (let ((map (make-sparse-keymap)))
    (define-key map [left] #'padstorm-left)
    (define-key map [right] #'padstorm-right)
    (define-key map [up] #'padstorm-up)
    (define-key map [down] #'padstorm-down)
    (define-key map "q" #'padstorm-quit)
    (define-key map "Q" #'padstorm-quit)
    map)
  "Keymap of the game's buffer: the arrow keys and q go to the game.")

(define-derived-mode padstorm-mode special-mode "padstorm"
  "Major mode of the padstorm game's buffer.
The buffer shows the game's picture, 20 lines of 60 characters, and is
read-only.  Left and Right move the ship, Up shoots, Down fires the
special attack, and q quits the game (or stops a replay).  Once the game
has ended, the buffer keeps its last frame and q quits the window.

\\{padstorm-mode-map}"
  (setq buffer-undo-list t)
  (setq truncate-lines t)
  (setq-local show-trailing-whitespace nil)
  (setq-local display-line-numbers nil)
  (setq-local cursor-type nil)
  (add-hook 'window-size-change-functions #'padstorm--fit nil t)
  (add-hook 'window-buffer-change-functions #'padstorm--fit nil t)
  (add-hook 'kill-buffer-hook #'padstorm--buffer-killed nil t))

(defun padstorm--fit (window)
  "Scroll WINDOW, which has the game's buffer, to keep the ship in view.
The whole picture from its top when WINDOW is as tall as it; else its
last lines, from above the ship down to the controls; in a window too
short for those, the ship's line last."
  (when (window-live-p window)
    (let* ((height (window-body-height window))
           (line (cond ((>= height padstorm--rows) 1)
                       ((> height (- padstorm--rows padstorm--ship-line))
                        (- (1+ padstorm--rows) height))
                       (t (- (1+ padstorm--ship-line) height)))))
      (with-current-buffer (window-buffer window)
        (let ((start (save-excursion
                       (save-restriction
                         (widen)
                         (goto-char (point-min))
                         (forward-line (1- line))
                         (point)))))
          (unless (= start (window-start window))
            (set-window-start window start)))))))

(declare-function evil-initial-state "evil-core")
(declare-function evil-set-initial-state "evil-core" (mode state))

;; Under evil-mode the game's buffer comes up in evil's Emacs state, where
;; the arrow keys and q are the game's (its other states take them for
;; moving point and recording macros), unless the player has chosen a
;; state for padstorm-mode.
(with-eval-after-load 'evil
  (unless (evil-initial-state 'padstorm-mode)
    (evil-set-initial-state 'padstorm-mode 'emacs)))

(defun padstorm--own-game ()
  "Return the running game's process if the current buffer is the game's."
  (let ((proc (padstorm--running)))
    (and proc (eq (process-get proc 'padstorm-buffer) (current-buffer)) proc)))

(defun padstorm--key (key fallback)
  "Tell the game KEY in its buffer; with no game there, call FALLBACK."
  (if (padstorm--own-game)
      (padstorm--send key)
    (call-interactively fallback)))

(defun padstorm-left ()
  "Move the ship one column left."
  (interactive nil padstorm-mode)
  (padstorm--key "left" #'backward-char))

(defun padstorm-right ()
  "Move the ship one column right."
  (interactive nil padstorm-mode)
  (padstorm--key "right" #'forward-char))

(defun padstorm-up ()
  "Shoot."
  (interactive nil padstorm-mode)
  (padstorm--key "up" #'previous-line))

(defun padstorm-down ()
  "Fire the special attack."
  (interactive nil padstorm-mode)
  (padstorm--key "down" #'next-line))

(defun padstorm-quit ()
  "Quit the game, or stop the replay; with no game, quit the window."
  (interactive nil padstorm-mode)
  (let ((proc (padstorm--own-game)))
    (if proc
        (padstorm--send (if (process-get proc 'padstorm-replay) "stop" "q"))
      (quit-window))))

(defun padstorm--put (proc rows)
  "Show the frame ROWS of PROC's game: a list of (ROW . TEXT), ROW from 1.
Only the rows given change, unless something else has changed the
buffer since the last frame: then the whole frame replaces it."
  (let ((buffer (process-get proc 'padstorm-buffer))
        (frame (process-get proc 'padstorm-frame)))
    (dolist (row rows)
      (aset frame (1- (car row)) (cdr row)))
    (when (buffer-live-p buffer)
      (with-current-buffer buffer
        (let ((inhibit-read-only t)
              (whole (not (eql (process-get proc 'padstorm-tick)
                               (buffer-modified-tick)))))
          (save-excursion
            (save-restriction
              (widen)
              (if whole
                  (progn
                    (erase-buffer)
                    (insert (mapconcat #'identity frame "\n")))
                (dolist (row rows)
                  (goto-char (point-min))
                  (forward-line (1- (car row)))
                  (delete-region (point) (line-end-position))
                  (insert (cdr row))))))
          (set-buffer-modified-p nil)
          (process-put proc 'padstorm-tick (buffer-modified-tick)))
        (dolist (window (get-buffer-window-list buffer nil t))
          (padstorm--fit window))))))

(defun padstorm--over (proc how score)
  "Say how PROC's game ended: HOW is game, played or stopped; SCORE its score."
  (process-put proc 'padstorm-over t)
  (unless (process-get proc 'padstorm-gone)
    (padstorm--say
     (pcase how
       ("played" (format "padstorm: the recording has played, score %s." score))
       ("stopped" (format "padstorm: the replay was stopped, score %s." score))
       (_ (format "padstorm: game over, score %s. M-x padstorm starts another." score))))))

(defun padstorm--line (proc line)
  "Act on LINE, one line the program of PROC wrote."
  (let ((rows (process-get proc 'padstorm-rows)))
    (cond
     ((string= line "frame")
      (process-put proc 'padstorm-rows (list 'frame)))
     ((string= line "end")
      (when rows
        (process-put proc 'padstorm-rows nil)
        (padstorm--put proc (nreverse (butlast rows)))
        (unless (process-get proc 'padstorm-shown)
          (process-put proc 'padstorm-shown t)
          (padstorm--cancel-timer proc))))
     ((and rows (string-match "\\`\\([0-9]+\\) " line))
      (let ((row (string-to-number (match-string 1 line))))
        (when (<= 1 row padstorm--rows)
          (process-put proc 'padstorm-rows
                       (cons (cons row (substring line (match-end 0))) rows)))))
     ((string-match "\\`over \\(game\\|played\\|stopped\\) \\([0-9]+\\)\\'" line)
      (padstorm--over proc (match-string 1 line) (match-string 2 line))))))

(defun padstorm--filter (proc chunk)
  "Take CHUNK of the output of PROC, the game's program, a line at a time.
A line may come in several chunks; what follows its last line waits for
the next chunk."
  (let ((text (concat (process-get proc 'padstorm-rest) chunk))
        (start 0))
    (let (newline)
      (while (setq newline (string-search "\n" text start))
        (padstorm--line proc (substring text start newline))
        (setq start (1+ newline))))
    (setq text (substring text start))
    (if (<= (length text) padstorm--longest-line)
        (process-put proc 'padstorm-rest text)
      (process-put proc 'padstorm-rest "")
      (padstorm--fail proc (format "padstorm: %s wrote a line longer than %d characters, and was stopped; is it padstorm?"
                                   (car (process-command proc)) padstorm--longest-line)))))

(defun padstorm--stderr-filter (proc chunk)
  "Keep CHUNK of what the game's program wrote on its standard error.
PROC is the pipe it comes through.  The first few thousand characters
are kept."
  (let ((said (process-get proc 'padstorm-said)))
    (when (< (length said) 4000)
      (process-put proc 'padstorm-said (concat said chunk)))))

(defun padstorm--cancel-timer (proc)
  "Cancel the timer that waits for PROC's first frame."
  (let ((timer (process-get proc 'padstorm-timer)))
    (when timer
      (cancel-timer timer)
      (process-put proc 'padstorm-timer nil))))

(defun padstorm--fail (proc text)
  "Stop PROC, the game's program, saying TEXT as an error."
  (when (process-live-p proc)
    (process-put proc 'padstorm-stopped t)
    (padstorm--say text 'error)
    (delete-process proc)))

(defun padstorm--no-frame (proc)
  "Stop PROC, which has shown no frame in time, saying so."
  (process-put proc 'padstorm-timer nil)
  (unless (process-get proc 'padstorm-shown)
    (padstorm--fail proc (format "padstorm: %s showed no game within %d s, and was stopped; is it padstorm?"
                                 (car (process-command proc)) padstorm--start-seconds))))

(defun padstorm--hang-up (proc)
  "End PROC, the game's program, by closing its standard input.
The game then ends at once, its recording complete.  A program still
running a second later is killed."
  (when (process-live-p proc)
    (condition-case nil
        (process-send-eof proc)
      (error nil))
    (run-at-time 1 nil (lambda () (when (process-live-p proc) (delete-process proc))))))

(defun padstorm--buffer-killed ()
  "End the game of the buffer being killed."
  (let ((proc (padstorm--own-game)))
    (when proc
      (process-put proc 'padstorm-gone t)
      (padstorm--hang-up proc))))

(defun padstorm--stderr-text (proc)
  "Return what PROC, the game's program, said on standard error, or nil.
Its last words are read first, for a moment at most."
  (let ((pipe (process-get proc 'padstorm-stderr)))
    (when pipe
      (let ((deadline (+ (float-time) 0.5)))
        (while (and (process-live-p pipe) (< (float-time) deadline)
                    (accept-process-output pipe 0.05))))
      (let ((said (string-trim (or (process-get pipe 'padstorm-said) ""))))
        (delete-process pipe)
        (unless (string= said "") said)))))

(defun padstorm--sentinel (proc _event)
  "Tear down the game of PROC once its program has ended; say why if need be."
  (unless (process-live-p proc)
    (padstorm--cancel-timer proc)
    (when (eq padstorm--process proc) (setq padstorm--process nil))
    (let ((said (padstorm--stderr-text proc))
          (status (process-exit-status proc))
          (program (car (process-command proc)))
          (buffer (process-get proc 'padstorm-buffer)))
      (when (buffer-live-p buffer)
        (with-current-buffer buffer
          (setq mode-line-process ":over")
          (force-mode-line-update)))
      ;; The player stopping it, or its buffer or Emacs going, knows.
      (unless (or (process-get proc 'padstorm-stopped) (process-get proc 'padstorm-gone))
        (cond
         ((eq (process-status proc) 'signal)
          (padstorm--say (format "padstorm: %s was ended by signal %d" program status) 'error))
         ((/= status 0)
          (padstorm--say (or said (format "padstorm: %s ended with status %d" program status))
                         'error))
         ((not (or (process-get proc 'padstorm-shown) (process-get proc 'padstorm-over)))
          (padstorm--say (format "padstorm: %s ended without showing a game%s" program
                                 (if said (concat ": " said) "; is it padstorm?"))
                         'error)))))))

;;; Starting and stopping

(defun padstorm--start (args)
  "Start a game: the padstorm program with `--pipe' and ARGS.
Show it in the buffer *padstorm*: in the window that shows that buffer,
if one does, else in the selected window."
  (let* ((program (padstorm--program))
         (buffer (get-buffer-create padstorm--buffer-name))
         ;; The program's working folder: one that is there, on this machine.
         (default-directory (if (and (not (file-remote-p default-directory))
                                     (file-accessible-directory-p default-directory))
                                default-directory
                              "/"))
         (stderr (make-pipe-process :name "padstorm stderr" :buffer nil :noquery t
                                    :coding 'utf-8 :filter #'padstorm--stderr-filter
                                    :sentinel #'ignore))
         ;; No buffer of the process's own, and no question on quitting:
         ;; Emacs quitting (or its terminal going away) hangs up on the
         ;; program, SIGHUP, which ends the game with its recording
         ;; complete, as its standard input closing does.
         (proc (condition-case err
                   (make-process :name "padstorm" :buffer nil
                                 :command (append (list program "--pipe") args)
                                 :connection-type 'pipe :coding 'utf-8 :noquery t
                                 :stderr stderr
                                 :filter #'padstorm--filter :sentinel #'padstorm--sentinel)
                 (error
                  (delete-process stderr)
                  (user-error "%s" (format "padstorm: cannot start %s: %s"
                                           program (error-message-string err)))))))
    (with-current-buffer buffer
      (padstorm-mode)
      (let ((inhibit-read-only t))
        (erase-buffer))
      (set-buffer-modified-p nil)
      (setq mode-line-process ":run"))
    (process-put proc 'padstorm-buffer buffer)
    (process-put proc 'padstorm-stderr stderr)
    (process-put proc 'padstorm-frame (make-vector padstorm--rows ""))
    (process-put proc 'padstorm-tick nil)
    (process-put proc 'padstorm-replay (equal (car args) "--replay"))
    (process-put proc 'padstorm-timer
                 (run-at-time padstorm--start-seconds nil #'padstorm--no-frame proc))
    (setq padstorm--process proc)
    (padstorm--show buffer)
    proc))

(defun padstorm--show (buffer)
  "Show BUFFER, the game's, and select its window.
A window that shows it already is taken, else the selected window."
  (pop-to-buffer buffer '((display-buffer-reuse-window display-buffer-same-window)
                          (reusable-frames . visible))))

(defun padstorm--refuse-while-running ()
  "Signal a `user-error' when a game is running or starting."
  (when (padstorm--running)
    (user-error "%s" "padstorm: a game is running: end it first (q, or M-x padstorm-stop)")))

;;;###autoload
(defun padstorm ()
  "Play padstorm in the buffer *padstorm*.
Left and Right move the ship, Up shoots, Down fires the special attack,
q quits.  While a game runs, go to its buffer instead."
  (interactive)
  (let ((proc (padstorm--running)))
    (if proc
        (let ((buffer (process-get proc 'padstorm-buffer)))
          (if (and (process-get proc 'padstorm-shown) (buffer-live-p buffer))
              (padstorm--show buffer)
            (user-error "%s" "padstorm: the game is starting; M-x padstorm-stop stops it")))
      (padstorm--start nil))))

;;;###autoload
(defun padstorm-record (file &optional replace)
  "Play padstorm, recording its keys into FILE as a key script.
padstorm-replay, or \\[padstorm-replay], plays the script back into the
very same game.  A FILE that exists is left alone; with a prefix
argument, REPLACE non-nil, a regular FILE is replaced."
  (interactive (list (read-file-name (if current-prefix-arg
                                         "Record the game into (replacing it): "
                                       "Record the game into: "))
                     current-prefix-arg))
  (padstorm--refuse-while-running)
  (let ((file (expand-file-name file)))
    (when (or (file-exists-p file) (file-symlink-p file))
      (unless replace
        (user-error "%s" (format "padstorm: %s exists: C-u M-x padstorm-record replaces it" file)))
      (unless (file-regular-p file)
        (user-error "%s" (format "padstorm: cannot record into %s: it is not a regular file" file))))
    (padstorm--start (append (list "--record" file) (and replace '("--force"))))))

;;;###autoload
(defun padstorm-replay (file)
  "Play the key script FILE in the buffer *padstorm*; q stops it.
The keys typed meanwhile are not the script's: the game hears only it."
  (interactive (list (read-file-name "Replay the key script: ")))
  (padstorm--refuse-while-running)
  (let ((file (expand-file-name file)))
    (cond
     ((not (file-exists-p file))
      (user-error "%s" (format "padstorm: cannot replay %s: there is no such file" file)))
     ((not (file-regular-p file))
      (user-error "%s" (format "padstorm: cannot replay %s: it is not a regular file" file)))
     ((not (file-readable-p file))
      (user-error "%s" (format "padstorm: cannot replay %s: it cannot be read" file))))
    (padstorm--start (list "--replay" file))))

;;;###autoload
(defun padstorm-stop ()
  "End the game that is running or starting, keeping its last frame."
  (interactive)
  (let ((proc (padstorm--running)))
    (unless proc
      (user-error "%s" "padstorm: no game is running"))
    (process-put proc 'padstorm-stopped t)
    (padstorm--cancel-timer proc)
    (padstorm--hang-up proc)))

(provide 'padstorm)

;;; padstorm.el ends here
