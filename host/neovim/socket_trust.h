// Which sockets padstorm may connect to, to play in the Neovim there.
//
// Only a socket of the user's own, in a folder of the user's that no one
// else can write to, is used, and the connection goes to the very socket
// that was checked: the path is walked one folder at a time, with no
// symlink allowed from the first folder that others can write to (such as
// /tmp) down to the socket, and the connection is made through the folder
// that was opened and checked (Linux), never through the path again. The
// peer's credentials must then be the user's own (Linux and macOS). A TCP
// address is never used: any user of the machine may connect there.
#pragma once

#include <string>

// Why a socket is not used: what the search decides on. The words for
// the player come with it, in connect_trusted's `why`.
enum class socket_refusal {
    none,
    not_there,           // nothing at the path yet
    nothing_listens,     // a socket no one listens on
    tcp_address,         // any user of the machine may connect there
    exposed_path,        // a symlink, or a folder that cannot be opened, on the way
    folder_of_others,    // the folder belongs to another user
    folder_open,         // others can write to the folder
    not_a_socket,
    socket_of_others,
    listener_of_others,  // the program listening runs as another user
    path_too_long,
};

// Connects to the socket at `path` if the rules above allow it. Returns
// the connected fd, or -1 with `refusal` saying why the socket is not used
// and `why` saying it in words.
int connect_trusted(const std::string& path, socket_refusal& refusal, std::string& why);

// Whether `path` names a folder of the user's own that no one else can
// write to (not a link): a folder to make a socket in that the rules allow.
bool private_folder(const std::string& path);
