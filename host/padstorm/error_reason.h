// Why padstorm refused a game, or ended one with a fault: one value for
// each, beside the sentence that says it. An editor on the pipe hears the
// value as a word (`error exists ...`), so that its plugin can word the
// error in the editor's own terms; the words never change. (The two faults
// of an editor that cannot hear, stuck and write, are in the pipe's own
// words on stderr.)
#pragma once

enum class error_reason {
    usage,         // a bad option                               (status 2)
    exists,        // --record FILE exists, and no --force       (status 2)
    record_file,   // --record FILE cannot be made               (status 2)
    replay_file,   // --replay FILE cannot be opened or is no regular file (2)
    script,        // --replay FILE is no key script padstorm can play     (2)
    keys_file,     // --keys FIFO cannot be made                 (status 2)
    closed_stream, // standard input or output closed (--pipe, --embed)  (1)
    record_write,  // the recording could not be written         (status 1)
    desktop,       // --desktop cannot play here: not built in, no X display,
                   // no accessibility bus                       (status 2)
};

constexpr const char* error_reason_word(error_reason reason) {
    switch (reason) {
    case error_reason::usage: return "usage";
    case error_reason::exists: return "exists";
    case error_reason::record_file: return "record-file";
    case error_reason::replay_file: return "replay-file";
    case error_reason::script: return "script";
    case error_reason::keys_file: return "keys-file";
    case error_reason::closed_stream: return "closed-stream";
    case error_reason::record_write: return "record-write";
    case error_reason::desktop: return "desktop";
    }
    return "error";
}
