#!/usr/bin/env python3
"""Checks the links of README.md and docs/*.md: every relative link names a
file or folder that exists, and every #anchor, in the same page or in
another Markdown page, names a heading of that page (as GitHub makes its
anchors: lowercase, spaces to '-', punctuation dropped, a repeated heading
taking -1, -2...). Links to other sites are not followed.

    tests/doc_links.py [SOURCE_DIR]

Prints one line for each broken link, naming its page and line, and exits
1 when there is any; 0 when every link resolves.
"""
import os
import re
import sys
import unicodedata
from urllib.parse import unquote

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
# [text](target) and ![alt](target), with an optional "title"; the text may
# hold brackets one level deep ([`a[0]`](x)).
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
HTML_ANCHOR = re.compile(r"<a\s[^>]*\b(?:name|id)\s*=\s*[\"']([^\"']+)[\"']", re.I)


def prose_lines(text):
    """(line number, line) of the lines outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence):
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        yield number, line


def slug(heading):
    """The anchor GitHub gives a heading's text."""
    text = LINK.sub(lambda m: re.sub(r"^!?\[|\]\(.*$", "", m.group(0)), heading)
    text = re.sub(r"<[^>]+>", "", text)  # inline HTML
    text = text.replace("`", "").lower()
    kept = []
    for ch in text:
        if ch in " -_" or unicodedata.category(ch)[0] in "LN":
            kept.append(ch)
    return "".join(kept).replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        found, seen = set(), {}
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for _, line in prose_lines(text):
            m = HEADING.match(line)
            if m:
                base = slug(m.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else f"{base}-{n}")
            found.update(HTML_ANCHOR.findall(line))
        cache[path] = found
    return cache[path]


def check(root, page):
    path = os.path.join(root, page)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # The prose as one text, code blocks and code spans blanked, so that a
    # link whose text goes on to the next line is seen whole.
    lines = text.split("\n")
    prose = [""] * len(lines)
    for number, line in prose_lines(text):
        prose[number - 1] = CODE_SPAN.sub("", line)
    prose = "\n".join(prose)
    broken = []
    for m in LINK.finditer(prose):
        target = m.group(1)
        where = f"{page}:{prose.count(chr(10), 0, m.end()) + 1}: ({target})"
        problem = link_problem(root, path, target)
        if problem:
            broken.append(f"{where}: {problem}")
    return broken


def link_problem(root, path, target):
    """Why the link from the page at path to target does not resolve, or None."""
    if not target:
        return "the link has no target"
    if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target) or target.startswith("//"):
        return None  # another site, or mailto:
    file, _, anchor = target.partition("#")
    file = unquote(file)
    dest = path
    if file:
        if file.startswith("/"):
            return "a path from the root, which a clone does not resolve"
        dest = os.path.normpath(os.path.join(os.path.dirname(path), file))
        if not os.path.exists(dest):
            return f"no file {os.path.relpath(dest, root)}"
    if anchor:
        if not dest.endswith(".md") or not os.path.isfile(dest):
            return f"an anchor into {os.path.relpath(dest, root)}, which is not a Markdown page"
        if unquote(anchor) not in anchors(dest):
            return f"no heading '#{anchor}' in {os.path.relpath(dest, root)}"
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    docs = os.path.join(root, "docs")
    pages = ["README.md"] + sorted(
        os.path.join("docs", name) for name in os.listdir(docs) if name.endswith(".md"))
    broken = []
    for page in pages:
        broken += check(root, page)
    for line in broken:
        print(f"broken link: {line}")
    print(f"doc links: {len(pages)} pages, {'%d broken link(s)' % len(broken) if broken else 'every link resolves'}")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
