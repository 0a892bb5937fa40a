// The user's folders the Windows product finds through the shell's known folders.
#pragma once

#include "runtime/System.h"

namespace qn {

// UserAppDataFolder: the folder of this product's per-user data, without a trailing "/":
// $XDG_DATA_HOME/Quillonar, or ~/.local/share/Quillonar when XDG_DATA_HOME is unset, empty or
// relative (the XDG base-directory rules); the home folder is $HOME, else the password
// database's entry. Empty when neither gives an absolute folder.
AnsiString UserAppDataFolder();

// UserCacheFolder: the folder of this product's per-user cache, without a trailing "/":
// $XDG_CACHE_HOME/Quillonar, or ~/.cache/Quillonar under the same rules as UserAppDataFolder.
AnsiString UserCacheFolder();

// StartupFolder: the process's current folder when this library was loaded (empty when it
// could not be read then).
const AnsiString &StartupFolder();

}  // namespace qn
