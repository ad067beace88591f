// Game links from arbitrary text, as a chat or a hand may change them. The
// reader either gives a script of at most 16 MB or one sentence on one
// line, with no script; a script it gives, linked again, reads back the
// same. The sanitizers and libFuzzer's memory limit watch the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "script/game_link.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "game link fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    std::string script = "left\n";  // anything: the reader must set it
    std::string error;
    if (!read_game_link(link, script, error)) {
        require(!error.empty(), "refused without a reason");
        require(error.find('\n') == std::string::npos, "a reason of more than one line");
        require(script.empty(), "a script from a refused link");
        return 0;
    }
    require(script.size() <= game_link_max_script, "a script over the bound");
    std::string again;
    require(make_game_link("https://padstorm.example/", script, again, error), "a script read cannot be linked");
    std::string back;
    require(read_game_link(again, back, error), "a link made cannot be read");
    require(back == script, "a link made reads back another script");
    return 0;
}
