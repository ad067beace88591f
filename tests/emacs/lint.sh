#!/usr/bin/env bash
# host/emacs/padstorm.el as Emacs's own tools see it: it byte-compiles with
# no warning (warnings are errors), checkdoc has nothing to say about it,
# and package.el reads its header (name, version, Package-Requires) as a
# package's; the startup file of the Debian package (packaging/50padstorm.el)
# byte-compiles with no warning too; and the README's snippet for one's own
# init file autoloads every command. The file is compiled in a folder of
# the test's own, so no .elc lands beside the source.
#
#   tests/emacs/lint.sh [VERSION]   (VERSION: the project's, which the
#                                    header must give)
#
# Exits 77 with a SKIPPED line when emacs is missing.
set -uo pipefail

source=$(cd "$(dirname "$0")/../../host/emacs" && pwd)/padstorm.el
if ! command -v emacs >/dev/null; then
    echo "SKIPPED: the Emacs checks need emacs, which is not installed (./test installs emacs-nox)"
    exit 77
fi
. "$(dirname "$0")/../lib.sh"
tmp=$(mktemp -d /tmp/padstorm-emacs-lint.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cp "$source" "$tmp/padstorm.el"
cp "$(dirname "$source")/../../packaging/50padstorm.el" "$tmp/"
cd "$tmp" || exit 1

if emacs -Q --batch --eval '(setq byte-compile-error-on-warn t)' -f batch-byte-compile padstorm.el >compile.log 2>&1 &&
    [[ -f padstorm.elc ]]; then
    ok "byte-compiles with no warning"
else
    fail "byte-compiling: $(cat compile.log)"
fi

emacs -Q --batch --eval '(progn (require (quote checkdoc)) (checkdoc-file "padstorm.el"))' >checkdoc.log 2>&1
status=$?
[[ $status == 0 && ! -s checkdoc.log ]] && ok "checkdoc: no complaint" || fail "checkdoc (status $status): $(cat checkdoc.log)"

# package.el's reading of the header: the package's name, its version and
# what it needs.
emacs -Q --batch --eval '(progn (require (quote package))
  (with-temp-buffer
    (insert-file-contents "padstorm.el")
    (let ((d (package-buffer-info)))
      (princ (format "%s %s %S\n" (package-desc-name d) (package-version-join (package-desc-version d))
                     (package-desc-reqs d))))))' >header.log 2>&1
expected="padstorm ${1:-1.0.0} ((emacs (28 1)))"
[[ $(cat header.log) == "$expected" ]] && ok "package.el reads the header: $expected" ||
    fail "package.el reads the header as: $(cat header.log)"

# The startup file the Debian package puts in /etc/emacs/site-start.d.
if emacs -Q --batch --eval '(setq byte-compile-error-on-warn t)' -f batch-byte-compile 50padstorm.el >compile.log 2>&1; then
    ok "the startup file 50padstorm.el byte-compiles with no warning"
else
    fail "byte-compiling 50padstorm.el: $(cat compile.log)"
fi

# The compiled file loads alone, and gives the four commands.
out=$(emacs -Q --batch -L . -l padstorm.elc --eval '(princ (mapcar (quote commandp)
  (list (quote padstorm) (quote padstorm-record) (quote padstorm-replay) (quote padstorm-stop))))' 2>&1)
[[ $out == "(t t t t)" ]] && ok "the compiled file loads and gives the commands" || fail "loading the compiled file: $out"

# The README's snippet for one's own init file, the clone being where
# ~/src/padstorm is: each command is there before anything has loaded
# padstorm.el, as with the Debian package's startup file (checked with the
# package, tests/package/check.sh).
readme=$(dirname "$source")/../../README.md
awk '/^### In Emacs/ { on = 1; next } on && /^### / { exit } on && /^```elisp/ { code = 1; next }
     code && /^```/ { exit } code' "$readme" >snippet.el
sed -i "s|~/src/padstorm|$(cd "$(dirname "$source")/../.." && pwd)|g" snippet.el
commands='(padstorm padstorm-record padstorm-replay padstorm-stop)'
out=$(emacs -Q --batch -l snippet.el --eval "(princ (list (featurep 'padstorm)
  (mapcar (lambda (c) (list c (commandp c) (autoloadp (symbol-function c)))) '$commands)))" 2>&1)
[[ $out == "(nil ((padstorm t t) (padstorm-record t t) (padstorm-replay t t) (padstorm-stop t t)))" ]] &&
    ok "the README's init file snippet autoloads every command: $commands" ||
    fail "the README's init file snippet: (loaded ((command commandp autoloaded)...)) is $out; the snippet: $(cat snippet.el)"

((failures == 0))
