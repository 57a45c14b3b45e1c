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
  for (auto kind : {FileDialogKind::open, FileDialogKind::save}) {
    commands.add(kind == FileDialogKind::open ? "open" : "save", RunOn::main, [this, &runtime, kind](Call&& call) {
      auto options = kind == FileDialogKind::open ? parse_open_options(call) : parse_save_options(call);
      if (!options) return call.reply.reject(options.error().message);
      dialogs_->show_file_dialog(parent_of(runtime, call), kind, *options, runtime.granted_paths(),
                                 std::move(call.reply));
    });
  }
  commands.add("message", RunOn::main, [this, &runtime](Call&& call) {
    auto options = parse_message_options(call);
    if (!options) return call.reply.reject(options.error().message);
    dialogs_->show_message_dialog(parent_of(runtime, call), *options, runtime.context().config.product_name,
                                  std::move(call.reply));
  });
  return {};
}

std::string DialogPlugin::page_script() const { return std::string(dialog_js); }

}  // namespace velmora
