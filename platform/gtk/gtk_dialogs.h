/*
 * Declares the GTK implementation of the dialog plugin's Dialogs interface; both methods open a
 * dialog and answer the page later through the given Reply.
 */
#pragma once
// Native GTK dialogs for the dialog plugin.
#include "plugins/dialog/dialogs.h"

namespace velmora {

class GtkDialogs final : public Dialogs {
 public:
  void show_file_dialog(Window* parent, FileDialogKind kind, const FileDialogOptions& options, GrantedPaths& granted,
                        Reply reply) override;
  void show_message_dialog(Window* parent, const MessageOptions& options, const std::string& default_title,
                           Reply reply) override;
};

}  // namespace velmora
