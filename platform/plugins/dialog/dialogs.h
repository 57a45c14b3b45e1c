#pragma once
// The native dialogs the dialog plugin shows; the backend supplies them.
// Each call shows its dialog, modal to `parent` (none: free-standing), and
// returns at once; the Reply is settled from the dialog's response, so the
// main loop keeps running while the user decides. Main thread only.
#include <string>

#include "bridge/call.h"
#include "bridge/granted_paths.h"
#include "bridge/runtime.h"
#include "plugins/dialog/dialog_options.h"

namespace velmora {

enum class FileDialogKind { open, save };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Settles with the chosen path (a list when multiple), or null when the
  // user cancels. Every chosen path is granted (a folder with everything
  // below it) before the page hears of it.
  virtual void show_file_dialog(Window* parent, FileDialogKind kind, const FileDialogOptions& options,
                                GrantedPaths& granted, Reply reply) = 0;
  // Settles with the label of the button chosen.
  virtual void show_message_dialog(Window* parent, const MessageOptions& options, const std::string& default_title,
                                   Reply reply) = 0;
};

}  // namespace velmora
