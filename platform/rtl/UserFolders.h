// The user's folders of the desktop's base-directory rules.
#pragma once

#include <string>

// $XDG_CONFIG_HOME, or ~/.config when the variable is unset or not an absolute path (the home
// folder from $HOME, else the password database); empty when no home folder is known.
std::string ConfigHomeFolder();
// $XDG_DATA_HOME, or ~/.local/share, by the same rules.
std::string DataHomeFolder();
