#pragma once
// Native GTK dialogs, modal to a parent window. Each shows itself and
// returns at once; the Reply is settled from the dialog's response signal,
// so the main loop keeps running while the user decides.
#include <gtk/gtk.h>

#include "bridge/call.h"
#include "bridge/granted_paths.h"
#include "plugins/dialog/dialog_options.h"

namespace velmora {

enum class FileDialogKind { open, save };

// Settles with the chosen path (a list when multiple), or null when the
// user cancels. Every chosen path is granted (a folder with everything below
// it) before the page hears of it.
void show_file_dialog(GtkWindow* parent, FileDialogKind kind, const FileDialogOptions& options, GrantedPaths& granted,
                      Reply reply);

// Settles with the label of the button chosen.
void show_message_dialog(GtkWindow* parent, const MessageOptions& options, const std::string& default_title,
                         Reply reply);

}  // namespace velmora
