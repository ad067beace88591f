// Game links: a page address with a key script in its fragment, so that a
// game travels as one line of text and plays in the page, or in
// padstorm-replay, from it.
//
//   https://example.org/padstorm/#1.eNrLSU3MU...
//
// After '#' comes the format's version, a dot, then the script compressed
// with deflate in zlib's format (its Adler-32 check finds a changed
// character) and written in base64url, without padding. Version 1 is the
// only one so far; a later format takes another number, and readers keep
// reading version 1.
//
// A link is hostile until read: it is read in bounded memory (a game of at
// most game_link_max_script bytes) and refused with one plain sentence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The largest script a link may hold once unpacked: what the page loads.
constexpr size_t game_link_max_script = size_t{16} << 20;

// Whether a command-line argument is a link rather than a file name: it
// starts with '#' (a fragment alone) or with a URL's scheme and "//"
// (https://..., file:///...).
bool is_game_link(std::string_view argument);

// The script a link (a whole address or its fragment from '#') holds. On a
// link that is broken, cut short, changed, of another version or too large,
// returns false and sets `error` to one sentence without a final period.
bool read_game_link(std::string_view link, std::string& script, std::string& error);

// The link of `script` for the page at `page` (its own fragment, if any, is
// dropped). False, with `error`, when the script is too large or cannot be
// compressed.
bool make_game_link(std::string_view page, std::string_view script, std::string& link, std::string& error);
