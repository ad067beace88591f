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

(require 'cl-lib)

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

(defconst padstorm--protocol "1"
  "The version of `padstorm --pipe' this package speaks.
The program says its own in its first line, \"padstorm 1 VERSION\".")

(defconst padstorm--start-seconds 5
  "How long a program may take to say it is padstorm.
padstorm says so at once; a program that has not by then is not the
game, or is stuck, and is stopped.")

(defconst padstorm--rows 20
  "The rows of the game's picture, each one line of the buffer.")

(defconst padstorm--ship-line 16
  "The line of the game's picture the ship moves along.
The playfield's row 13, the picture's row 15 counting from 0.")

(defconst padstorm--longest-line 8192
  "The longest line the program may write; a longer one stops it.
padstorm's longest lines are its errors, which may name a FILE.")

(defconst padstorm--buffer-name "*padstorm*"
  "The name of the game's buffer.")

(defconst padstorm--directory
  (let ((file (or load-file-name buffer-file-name (locate-library "padstorm"))))
    (and file (file-name-directory (file-truename file))))
  "The folder this file was loaded from, links followed.")

(cl-defstruct (padstorm--game (:constructor padstorm--game-create)
                              (:copier nil))
  "One game: its program, its buffer and all it holds until it ends.
`padstorm--end' lets go of all of it."
  (process nil :documentation "The program's process, `padstorm --pipe'.")
  (stderr nil :documentation "The pipe its standard error comes through.")
  (said "" :documentation "What it said on standard error, its first few thousand characters.")
  (replay nil :documentation "Non-nil when it plays a key script.")
  (file nil :documentation "The FILE it records into or replays, or nil.")
  (watchdog nil :documentation "The timer that stops a program that does not say it is padstorm.")
  (killer nil :documentation "The timer that kills a program asked to end, if it has not.")
  (hello nil :documentation "Non-nil once the program has said it is padstorm.")
  (buffer nil :documentation "The game's buffer, from its first frame on; nil while it starts.")
  (frame nil :documentation "The picture's rows, a vector of strings, as the last frame left them.")
  (tick nil :documentation "The buffer's modified tick after the last frame shown.")
  (rows nil :documentation "The rows of the frame being read, last first, after the symbol `frame'.")
  (rest "" :documentation "The start of a line whose end is yet to come.")
  (error nil :documentation "The error the program said it ends on: (REASON . SENTENCE).")
  (over nil :documentation "How the program said the game ended: won, lost, quit, played...")
  (why nil :documentation "Why Emacs ends it: nil, `stop', `quiet', or an error to say.")
  (ended nil :documentation "Non-nil once it is torn down."))

(defvar padstorm--current nil
  "The game that is running or starting, or nil.")

(defun padstorm--program ()
  "Return the padstorm program's file name.
Signal a `user-error' saying what to do when there is none."
  (let ((set padstorm-program))
    (cond
     ((member set '(nil ""))
      (or (locate-file "padstorm" (append (padstorm--program-folders) exec-path)
                       exec-suffixes #'file-executable-p)
          (user-error "%s" (concat "padstorm: the padstorm program is not built or installed: "
                                   "in the padstorm clone run \"cmake --preset native && "
                                   "cmake --build --preset native\", or install padstorm, "
                                   "or set `padstorm-program' to its path"))))
     ((and (stringp set)
           (executable-find (if (file-name-directory set) (expand-file-name set) set))))
     (t
      (user-error "%s" (format "padstorm: `padstorm-program' is %S, which is not a program that can be run: set it to the padstorm program"
                               set))))))

(defun padstorm--program-folders ()
  "Return the folders where the program may be, beside this file.
The build of the clone this file is in; and when it is installed (in
PREFIX/share/emacs/site-lisp, by cmake --install or the Debian package),
PREFIX/games and PREFIX/bin, which root's PATH lacks."
  (and padstorm--directory
       (cons (expand-file-name "../../build/native/bin" padstorm--directory)
             (and (string-suffix-p "/share/emacs/site-lisp/" padstorm--directory)
                  (list (expand-file-name "../../../games" padstorm--directory)
                        (expand-file-name "../../../bin" padstorm--directory))))))

(defun padstorm--say (text &optional face)
  "Show TEXT in the echo area, with FACE if given."
  (message "%s" (if face (propertize text 'face face) text)))

(defun padstorm--running ()
  "Return the game that is running or starting, or nil."
  (and padstorm--current
       (process-live-p (padstorm--game-process padstorm--current))
       padstorm--current))

(defun padstorm--send (game line)
  "Write LINE to GAME's program; a program that cannot take it is hung up on."
  (condition-case nil
      (process-send-string (padstorm--game-process game) (concat line "\n"))
    (error (padstorm--end game))))

;;; The end of a game

(defun padstorm--end (game &optional why)
  "End GAME and let go of what it has: every way a game ends comes here.
WHY is nil when the game ends as its program says, or the program
cannot take a key: a program still running is hung up on, and once it
has ended, what it said is shown (see `padstorm--error-to-show').  WHY
is `stop' when the player stops it: the program is sent \"stop\", and
says how the game ended.  WHY is `quiet' when the buffer or Emacs going
ends it: the program is hung up on, and nothing is said.  A program
asked to end is killed if it still runs a second later.  WHY is a text
when the program is not the game: the program is killed and the text
shown as an error.  The first WHY given is kept.  Once the program has
ended (its sentinel calls this again), `padstorm--tear-down' lets go of
the rest."
  (unless (padstorm--game-ended game)
    (unless (padstorm--game-why game)
      (setf (padstorm--game-why game) why))
    (padstorm--cancel-timer (padstorm--game-watchdog game))
    (let ((proc (padstorm--game-process game)))
      (cond
       ((not (process-live-p proc)))
       ((stringp why) (delete-process proc))
       (t (padstorm--ask-to-end game why)))
      ;; (Killing it has run its sentinel, which may have come here.)
      (unless (or (process-live-p proc) (padstorm--game-ended game))
        (padstorm--tear-down game)))))

(defun padstorm--cancel-timer (timer)
  "Cancel TIMER, if it is one."
  (when (timerp timer)
    (cancel-timer timer)))

(defun padstorm--ask-to-end (game how)
  "Ask GAME's program to end the game: HOW `stop' sends \"stop\".
Any other HOW closes the program's standard input, which ends the game
as the editor going away does, saying nothing.  Either way the game
ends at once, its recording complete.  A program still running a
second later is killed."
  (let ((proc (padstorm--game-process game)))
    (condition-case nil
        (if (eq how 'stop)
            (process-send-string proc "stop\n")
          (process-send-eof proc))
      (error nil))
    (padstorm--cancel-timer (padstorm--game-killer game))
    (setf (padstorm--game-killer game) (run-at-time 1 nil #'delete-process proc))))

(defun padstorm--tear-down (game)
  "Let go of GAME, its program having ended, and show any error.
Its timers and its pipe go; the buffer keeps the last frame."
  (setf (padstorm--game-ended game) t)
  (padstorm--cancel-timer (padstorm--game-killer game))
  (when (eq padstorm--current game)
    (setq padstorm--current nil)
    (remove-hook 'kill-emacs-hook #'padstorm--emacs-exits))
  (let ((buffer (padstorm--game-buffer game)))
    (when (buffer-live-p buffer)
      (with-current-buffer buffer
        (setq mode-line-process ":over")
        (force-mode-line-update))))
  (let ((text (padstorm--error-to-show game)))
    (delete-process (padstorm--game-stderr game))
    (when text (padstorm--say text 'error))))

(defun padstorm--error-to-show (game)
  "Return the error to show for GAME, whose program has ended, or nil.
Its WHY (see `padstorm--end') if a text; else the error the program
said, if it said one; else nothing if Emacs ended the game; else why
the program failed, if it did, in its own words on standard error when
it said any."
  (let* ((proc (padstorm--game-process game))
         (why (padstorm--game-why game))
         (status (process-exit-status proc))
         (program (car (process-command proc))))
    (cond
     ((stringp why) why)
     ((padstorm--game-error game) (padstorm--error-in-emacs-terms game))
     (why nil)
     ((eq (process-status proc) 'signal)
      (format "padstorm: %s was ended by signal %d" program status))
     ((/= status 0)
      (or (padstorm--stderr-said game)
          (format "padstorm: %s ended with status %d" program status)))
     ((not (padstorm--game-over game))
      (let ((said (padstorm--stderr-said game)))
        (format "padstorm: %s ended without showing a game%s" program
                (if said (concat ": " said) "; is it padstorm?")))))))

(defun padstorm--error-in-emacs-terms (game)
  "Return the error GAME's program said it ended on, to show.
The program's own sentence, but for a FILE to record into that exists,
which \\[universal-argument] \\[padstorm-record] replaces."
  (let ((reason (car (padstorm--game-error game)))
        (sentence (cdr (padstorm--game-error game))))
    (if (equal reason "exists")
        (format "padstorm: '%s' exists: C-u M-x padstorm-record replaces it"
                (padstorm--game-file game))
      (concat "padstorm: " sentence))))

(defun padstorm--stderr-said (game)
  "Return what GAME's program said on standard error, trimmed, or nil.
It may come after the program has ended: it is waited for, for a moment
at most."
  (let ((pipe (padstorm--game-stderr game))
        (deadline (+ (float-time) 0.5)))
    (while (and (process-live-p pipe) (< (float-time) deadline)
                (accept-process-output pipe 0.05)))
    (let ((said (string-trim (padstorm--game-said game))))
      (and (not (string= said "")) said))))

(defun padstorm--emacs-exits ()
  "End the running game, Emacs exiting, its recording complete."
  (when padstorm--current
    (padstorm--end padstorm--current 'quiet)))

(defun padstorm--buffer-killed ()
  "End the game of the buffer being killed."
  (let ((game (padstorm--game-of-this-buffer)))
    (when game
      (padstorm--end game 'quiet))))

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
  (add-hook 'window-size-change-functions #'padstorm--keep-ship-in-view nil t)
  (add-hook 'window-buffer-change-functions #'padstorm--keep-ship-in-view nil t)
  (add-hook 'kill-buffer-hook #'padstorm--buffer-killed nil t))

(defun padstorm--keep-ship-in-view (window)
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

(defun padstorm--game-of-this-buffer ()
  "Return the running game if the current buffer is the game's."
  (let ((game (padstorm--running)))
    (and game (eq (padstorm--game-buffer game) (current-buffer)) game)))

(defmacro padstorm--define-game-key (command key fallback doc)
  "Define COMMAND, a key of the game: it sends KEY to the game of its buffer.
KEY \"q\" is sent as \"stop\" in a replay, which plays its own keys.
With no game in the current buffer, COMMAND calls FALLBACK instead.  DOC
is COMMAND's documentation."
  (declare (indent defun) (doc-string 4))
  `(defun ,command ()
     ,doc
     (interactive nil padstorm-mode)
     (let ((game (padstorm--game-of-this-buffer)))
       (if game
           (padstorm--send game (if (and (equal ,key "q") (padstorm--game-replay game)) "stop" ,key))
         (call-interactively #',fallback)))))

(padstorm--define-game-key padstorm-left "left" backward-char
  "Move the ship one column left.")
(padstorm--define-game-key padstorm-right "right" forward-char
  "Move the ship one column right.")
(padstorm--define-game-key padstorm-up "up" previous-line
  "Shoot.")
(padstorm--define-game-key padstorm-down "down" next-line
  "Fire the special attack.")
(padstorm--define-game-key padstorm-quit "q" quit-window
  "Quit the game, or stop the replay; with no game, quit the window.")

(defun padstorm--take-buffer (game)
  "Make the buffer *padstorm* GAME's, at its first frame, and show it."
  (let ((buffer (get-buffer-create padstorm--buffer-name)))
    (with-current-buffer buffer
      (padstorm-mode)
      (setq mode-line-process ":run"))
    (setf (padstorm--game-buffer game) buffer)
    (padstorm--show-buffer buffer)))

(defun padstorm--show-frame (game rows)
  "Show the frame ROWS of GAME: a list of (ROW . TEXT), ROW from 1.
Only the rows given change, unless something else has changed the
buffer since the last frame: then the whole frame replaces it.  The
first frame makes the buffer *padstorm* the game's."
  (let ((frame (padstorm--game-frame game)))
    (dolist (row rows)
      (aset frame (1- (car row)) (cdr row)))
    (unless (or (padstorm--game-buffer game) (padstorm--game-why game))
      (padstorm--take-buffer game))
    (let ((buffer (padstorm--game-buffer game)))
      (when (buffer-live-p buffer)
        (with-current-buffer buffer
          (let ((inhibit-read-only t)
                (whole (not (eql (padstorm--game-tick game) (buffer-modified-tick)))))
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
            (setf (padstorm--game-tick game) (buffer-modified-tick))))
        (dolist (window (get-buffer-window-list buffer nil t))
          (padstorm--keep-ship-in-view window))))))

(defun padstorm--say-how-it-ended (game how score)
  "Say how GAME ended, as its program's last line has it.
HOW is won, lost, quit, played, stopped or gone; SCORE its score.  Gone,
Emacs hung up on it, is not said."
  (setf (padstorm--game-over game) how)
  (unless (stringp (padstorm--game-why game))
    (pcase how
      ((or "won" "lost" "quit")
       (padstorm--say (format "padstorm: game over, score %s. M-x padstorm starts another." score)))
      ("played" (padstorm--say (format "padstorm: the recording has played, score %s." score)))
      ("stopped" (padstorm--say (format "padstorm: the game was stopped, score %s." score))))))

(defun padstorm--greeted (game protocol)
  "Take GAME's program for padstorm speaking PROTOCOL, as it said.
The start watchdog has nothing more to wait for.  A program that speaks
another protocol than this package is stopped, saying so."
  (if (equal protocol padstorm--protocol)
      (progn
        (setf (padstorm--game-hello game) t)
        (padstorm--cancel-timer (padstorm--game-watchdog game)))
    (padstorm--end game (format "padstorm: %s speaks pipe protocol %s, and this package %s: use a padstorm and a padstorm.el of the same version"
                                (car (process-command (padstorm--game-process game)))
                                protocol padstorm--protocol))))

(defun padstorm--read-line (game line)
  "Act on LINE, one line GAME's program wrote.
Until the program has said it is padstorm, nothing else it says counts."
  (let ((rows (padstorm--game-rows game)))
    (cond
     ((not (padstorm--game-hello game))
      (when (string-match "\\`padstorm \\([0-9]+\\) " line)
        (padstorm--greeted game (match-string 1 line))))
     ((string= line "frame")
      (setf (padstorm--game-rows game) (list 'frame)))
     ((string= line "end")
      (when rows
        (setf (padstorm--game-rows game) nil)
        (padstorm--show-frame game (nreverse (butlast rows)))))
     ((and rows (string-match "\\`\\([0-9]+\\) " line))
      (let ((row (string-to-number (match-string 1 line))))
        (when (<= 1 row padstorm--rows)
          (push (cons row (substring line (match-end 0))) (padstorm--game-rows game)))))
     ((string-match "\\`error \\([a-z-]+\\) \\(.*\\)\\'" line)
      (unless (padstorm--game-error game)
        (setf (padstorm--game-error game) (cons (match-string 1 line) (match-string 2 line)))))
     ((string-match "\\`over \\(won\\|lost\\|quit\\|played\\|stopped\\|gone\\) \\([0-9]+\\)\\'" line)
      (padstorm--say-how-it-ended game (match-string 1 line) (match-string 2 line))))))

(defun padstorm--read-output (game chunk)
  "Take CHUNK of the output of GAME's program, a line at a time.
A line may come in several chunks; what follows its last line waits for
the next chunk.  Once Emacs has stopped the program, the rest goes."
  (let ((text (concat (padstorm--game-rest game) chunk))
        (start 0)
        newline)
    (while (and (not (stringp (padstorm--game-why game)))
                (setq newline (string-search "\n" text start)))
      (padstorm--read-line game (substring text start newline))
      (setq start (1+ newline)))
    (setq text (substring text start))
    (if (<= (length text) padstorm--longest-line)
        (setf (padstorm--game-rest game) text)
      (setf (padstorm--game-rest game) "")
      (padstorm--end game (format "padstorm: %s wrote a line longer than %d characters, and was stopped; is it padstorm?"
                                  (car (process-command (padstorm--game-process game)))
                                  padstorm--longest-line)))))

;;; Starting and stopping

(defun padstorm--start (args)
  "Start a game: the padstorm program with `--pipe' and ARGS.
ARGS are nil, or `--record' or `--replay' and a FILE, and for
`--record' maybe `--force'.  Its first frame shows it in the buffer
*padstorm*: in the window that shows that buffer, if one does, else in
the selected window.  A program that refuses ARGS (a FILE that exists,
say) ends at once, saying why, and leaves that buffer as it was.  A
program that does not say it is padstorm within
`padstorm--start-seconds' is stopped."
  (let* ((program (padstorm--program))
         ;; The program's working folder: one that is there, on this machine.
         (default-directory (if (and (not (file-remote-p default-directory))
                                     (file-accessible-directory-p default-directory))
                                default-directory
                              "/"))
         (game (padstorm--game-create :replay (equal (car args) "--replay")
                                      :file (nth 1 args)
                                      :frame (make-vector padstorm--rows ""))))
    (setf (padstorm--game-stderr game) (padstorm--make-stderr-pipe game))
    ;; No buffer of the process's own, and no question on quitting: Emacs
    ;; quitting hangs up on the program (and then sends SIGHUP), which
    ;; ends the game with its recording complete.
    (setf (padstorm--game-process game)
          (condition-case err
              (make-process :name "padstorm" :buffer nil
                            :command (append (list program "--pipe") args)
                            :connection-type 'pipe :coding 'utf-8 :noquery t
                            :stderr (padstorm--game-stderr game)
                            :filter (lambda (_proc chunk) (padstorm--read-output game chunk))
                            :sentinel (lambda (proc _event)
                                        (unless (process-live-p proc)
                                          (padstorm--end game))))
            (error
             (delete-process (padstorm--game-stderr game))
             (user-error "%s" (format "padstorm: cannot start %s: %s"
                                      program (error-message-string err))))))
    (setf (padstorm--game-watchdog game)
          (run-at-time padstorm--start-seconds nil #'padstorm--end game
                       (format "padstorm: %s did not say it is padstorm within %d s, and was stopped; is it padstorm, of this package's version?"
                               program padstorm--start-seconds)))
    (add-hook 'kill-emacs-hook #'padstorm--emacs-exits)
    (setq padstorm--current game)))

(defun padstorm--make-stderr-pipe (game)
  "Return a pipe for the standard error of GAME's program.
What comes through it is kept in GAME, its first few thousand
characters."
  (make-pipe-process
   :name "padstorm stderr" :buffer nil :noquery t :coding 'utf-8
   :filter (lambda (_pipe chunk)
             (when (< (length (padstorm--game-said game)) 4000)
               (setf (padstorm--game-said game)
                     (concat (padstorm--game-said game) chunk))))
   :sentinel #'ignore))

(defun padstorm--show-buffer (buffer)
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
  (let ((game (padstorm--running)))
    (cond
     ((not game) (padstorm--start nil))
     ((buffer-live-p (padstorm--game-buffer game)) (padstorm--show-buffer (padstorm--game-buffer game)))
     (t (user-error "%s" "padstorm: the game is starting; M-x padstorm-stop stops it")))))

;;;###autoload
(defun padstorm-record (file &optional replace)
  "Play padstorm, recording its keys into FILE as a key script.
padstorm-replay, or \\[padstorm-replay], plays the script back into the
very same game.  A FILE that exists is left alone; with a prefix
argument, REPLACE non-nil, a regular FILE is replaced.  The program
judges FILE, and says why it refuses one."
  (interactive (list (read-file-name (if current-prefix-arg
                                         "Record the game into (replacing it): "
                                       "Record the game into: "))
                     current-prefix-arg))
  (padstorm--refuse-while-running)
  (let ((file (expand-file-name file)))
    ;; The program replaces whatever FILE is with --force: a folder it
    ;; cannot, but a device or a FIFO it would write into, and a link to
    ;; nothing it would follow.
    (when (and replace (or (file-exists-p file) (file-symlink-p file)) (not (file-regular-p file)))
      (user-error "%s" (format "padstorm: cannot record into %s: it is not a regular file" file)))
    (padstorm--start (append (list "--record" file) (and replace '("--force"))))))

;;;###autoload
(defun padstorm-replay (file)
  "Play the key script FILE in the buffer *padstorm*; q stops it.
The keys typed meanwhile are not the script's: the game hears only it.
The program judges FILE, and says why it refuses one."
  (interactive (list (read-file-name "Replay the key script: ")))
  (padstorm--refuse-while-running)
  (padstorm--start (list "--replay" (expand-file-name file))))

;;;###autoload
(defun padstorm-stop ()
  "End the game that is running or starting, keeping its last frame.
The echo area says the score it was stopped at."
  (interactive)
  (let ((game (padstorm--running)))
    (unless game
      (user-error "%s" "padstorm: no game is running"))
    (padstorm--end game 'stop)))

(provide 'padstorm)

;;; padstorm.el ends here
