#include "gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "gtk/gobject_ptr.h"
#include "gtk/main_loop.h"
#include "gtk/web_window.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

// What a dialog owes its page. Freed with the dialog's response handler;
// if the dialog goes without a response (its parent window closed, say),
// the page gets the answer for "dismissed" rather than an error.
struct Pending {
  Reply reply;
  Json dismissed;
  GrantedPaths* granted = nullptr;
  std::vector<std::string> labels;  // message buttons, by response id
  gulong handler = 0;               // the response handler that owns this
  ~Pending() { reply.resolve(dismissed); }
};

// Ends a dialog after its first response. The handler goes first, so a
// second response (a key pressed twice) finds nothing to answer. The
// response may come from inside the dialog's own key handling (Enter in the
// chooser's location entry), and destroying the dialog there would leave GTK
// delivering the rest of that event to unrealized widgets; so it is hidden
// at once and destroyed once the loop is idle.
void close_after_response(GtkDialog* dialog, Pending& pending) {
  g_signal_handler_disconnect(dialog, pending.handler);
  gtk_widget_hide(GTK_WIDGET(dialog));
  post_to_main([dialog = take_ref(GTK_WIDGET(dialog))] { gtk_widget_destroy(dialog.get()); }, G_PRIORITY_DEFAULT_IDLE);
}

void on_file_response(GtkDialog* dialog, gint response, Pending& pending) {
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    Json chosen = Json::array();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) {
      GCharPtr name(static_cast<gchar*>(n->data));
      std::error_code ec;
      if (pending.granted) pending.granted->grant(name.get(), fs::is_directory(name.get(), ec));
      chosen.push_back(std::string(name.get()));
    }
    g_slist_free(names);
    if (!gtk_file_chooser_get_select_multiple(chooser)) chosen = chosen.empty() ? Json(nullptr) : chosen[0];
    pending.reply.resolve(chosen);
  }
  close_after_response(dialog, pending);
}

void on_message_response(GtkDialog* dialog, gint response, Pending& pending) {
  if (response >= 0 && static_cast<std::size_t>(response) < pending.labels.size())
    pending.reply.resolve(pending.labels[static_cast<std::size_t>(response)]);
  close_after_response(dialog, pending);
}

// The handler owns what the dialog owes its page.
void connect_response(GtkWidget* dialog, std::unique_ptr<Pending> pending,
                      void (*respond)(GtkDialog*, gint, Pending&)) {
  Pending& owed = *pending;
  owed.handler = connect(dialog, "response", [pending = std::move(pending), respond](GtkDialog* d, gint response) {
    respond(d, response, *pending);
  });
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser sinks it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Where the dialog starts: a folder opens as the current folder; a file is
// selected (open) or offered as the name to save under (save).
void apply_default_path(GtkFileChooser* chooser, FileDialogKind kind, const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  if (kind == FileDialogKind::save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  else if (fs::exists(path, ec)) gtk_file_chooser_select_filename(chooser, path.c_str());
}

void present(GtkWidget* dialog, GtkWindow* parent) {
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Dialogs are modal to the window that asked for them.
GtkWindow* toplevel(Window* window) {
  auto* gtk = gtk_side(window);
  return gtk ? gtk->gtk_window() : nullptr;
}

}  // namespace

void GtkDialogs::show_file_dialog(Window* window, FileDialogKind kind, const FileDialogOptions& o,
                                  GrantedPaths& granted, Reply reply) {
  GtkWindow* parent = toplevel(window);
  bool save = kind == FileDialogKind::save;
  GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = o.title.value_or(save ? "Save File" : o.directory ? "Open Folder" : "Open File");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, !save && o.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  add_filters(chooser, o.filters);
  if (o.default_path) apply_default_path(chooser, kind, *o.default_path);

  connect_response(dialog, std::make_unique<Pending>(std::move(reply), nullptr, &granted), on_file_response);
  present(dialog, parent);
}

void GtkDialogs::show_message_dialog(Window* window, const MessageOptions& o, const std::string& default_title,
                                     Reply reply) {
  GtkWindow* parent = toplevel(window);
  GtkMessageType type = o.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                        : o.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                         : GTK_MESSAGE_INFO;
  // The message goes in as an argument, never as the format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                             o.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), o.title.value_or(default_title).c_str());
  auto pending = std::make_unique<Pending>(std::move(reply), o.dismissed, nullptr);
  for (std::size_t i = 0; i < o.buttons.size(); ++i) {
    pending->labels.push_back(o.buttons[i].label);
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), o.buttons[i].label.c_str(), static_cast<gint>(i));
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);  // labels are shown as the page wrote them
    if (o.buttons[i].affirmative) gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(i));
  }
  connect_response(dialog, std::move(pending), on_message_response);
  present(dialog, parent);
}

}  // namespace velmora
