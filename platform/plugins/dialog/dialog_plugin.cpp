#include "plugins/dialog/dialog_plugin.h"

#include "dialog_js.h"
#include "plugins/dialog/gtk_dialogs.h"
#include "plugins/fs/fs_plugin.h"

namespace velmora {
namespace {

// Dialogs are modal to the window that asked for them.
GtkWindow* parent_of(Runtime& runtime, const Call& call) {
  auto window = runtime.find_window(call.caller.window_label);
  return window ? GTK_WINDOW(window->native_window()) : nullptr;
}

// Where picked paths become readable; without the fs plugin they are only
// names.
PathScope* picked_scope(Runtime& runtime) {
  auto* fs = dynamic_cast<FsPlugin*>(runtime.plugin(FsPlugin::plugin_name));
  return fs ? &fs->scope() : nullptr;
}

}  // namespace

Result<void> DialogPlugin::initialize(Runtime& runtime, const Json*, CommandSet& commands) {
  // Dialogs are widgets, so they are made on the main thread; the reply
  // waits in the dialog's response handler, not in a loop of its own.
  auto show_file = [&runtime](FileDialogKind kind) {
    return [&runtime, kind](Call&& call, auto&&... v) {
      show_file_dialog(parent_of(runtime, call), kind, file_options(std::move(v)...), picked_scope(runtime),
                       std::move(call.reply));
    };
  };
  commands.add("open", RunOn::main, open_fields, show_file(FileDialogKind::open));
  commands.add("save", RunOn::main, save_fields, show_file(FileDialogKind::save));
  commands.add("message", RunOn::main, message_fields, [&runtime](Call&& call, auto&&... v) {
    show_message_dialog(parent_of(runtime, call), message_options(std::move(v)...),
                        runtime.context().config.product_name, std::move(call.reply));
  });
  return {};
}

std::string DialogPlugin::page_script() const { return std::string(dialog_js); }

}  // namespace velmora
