#pragma once
// Downloads the page starts land in the user's Downloads folder under their suggested name,
// never over an existing file, and leave nothing behind when they fail. Internal to the
// framework.
#include <webkit2/webkit2.h>

namespace vexa::fw::detail {

void save_downloads_to_user_folder(WebKitWebContext* context);
// At exit: downloads still running are abandoned, and their temporary files removed.
void remove_unfinished_downloads();

}  // namespace vexa::fw::detail
