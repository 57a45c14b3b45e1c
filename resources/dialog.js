// The page's alert() and confirm() become native dialogs through the bridge.
// Neither can hold the page's script while a native dialog waits for the
// user, so both return at once: alert() shows its message and the script
// goes on; confirm() asks the dialog plugin's "confirm" command, which the
// permission table refuses, and answers false, as if the user had said no,
// so an action guarded by confirm() never goes ahead unasked.
(function () {
  "use strict";
  if (!window.velmora) return;
  const invoke = window.velmora.invoke;
  const text = (message) => (message === undefined ? "" : String(message));
  window.alert = function alert(message) {
    invoke("plugin:dialog|message", { message: text(message), kind: "info", buttons: "Ok" }).catch(() => {});
  };
  window.confirm = function confirm(message) {
    invoke("plugin:dialog|confirm", { message: text(message), kind: "info", buttons: "OkCancel" }).catch(() => {});
    return false;
  };
})();
