#include "plugins/dialog/dialog_plugin.h"

#include "dialog_js.h"

namespace velmora {
namespace {

// Dialogs are modal to the window that asked for them.
Window* parent_of(Runtime& runtime, const Call& call) { return runtime.find_window(call.caller.window_label).get(); }

}  // namespace

Result<void> DialogPlugin::initialize(Runtime& runtime, const Json*, CommandSet& commands) {
  // Dialogs are widgets, so they are made on the main thread; the reply
  // waits in the dialog's response handler, not in a loop of its own.
  auto show_file = [this, &runtime](FileDialogKind kind) {
    return [this, &runtime, kind](Call&& call, auto&&... v) {
      dialogs_->show_file_dialog(parent_of(runtime, call), kind, file_options(std::move(v)...), runtime.granted_paths(),
                                 std::move(call.reply));
    };
  };
  commands.add("open", RunOn::main, open_fields, show_file(FileDialogKind::open));
  commands.add("save", RunOn::main, save_fields, show_file(FileDialogKind::save));
  commands.add("message", RunOn::main, message_fields, [this, &runtime](Call&& call, auto&&... v) {
    dialogs_->show_message_dialog(parent_of(runtime, call), message_options(std::move(v)...),
                                  runtime.context().config.product_name, std::move(call.reply));
  });
  return {};
}

std::string DialogPlugin::page_script() const { return std::string(dialog_js); }

}  // namespace velmora
