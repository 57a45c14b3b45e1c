// Pages written for browsers use `new Notification(...)` and
// `Notification.requestPermission()`; this replaces the engine's own
// Notification with one that goes through the plugin. Icons are not passed
// on: a page's icon is a web URL, which the desktop's service cannot fetch.
(function () {
  "use strict";
  if (!window.velmora) return;
  const invoke = window.velmora.invoke;
  let permission = "default";
  let asked = false;

  // Notification.permission is read synchronously, so the answer is fetched
  // on first read and shows from then on.
  function learnPermission() {
    if (asked) return;
    asked = true;
    invoke("plugin:notification|is_permission_granted", {}).then(
      (granted) => { permission = granted ? "granted" : "denied"; },
      () => { permission = "denied"; });
  }

  class Notification extends EventTarget {
    #title; #body; #tag; #data; #icon;
    constructor(title, options) {
      super();
      if (arguments.length === 0)
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      options = options || {};
      this.#title = String(title);
      this.#body = options.body === undefined ? "" : String(options.body);
      this.#tag = options.tag === undefined ? "" : String(options.tag);
      this.#icon = options.icon === undefined ? "" : String(options.icon);
      this.#data = options.data === undefined ? null : options.data;
      this.onclick = this.onshow = this.onerror = this.onclose = null;
      invoke("plugin:notification|notify", { title: this.#title, body: this.#body }).then(
        () => { permission = "granted"; this.#fire("show"); },
        () => this.#fire("error"));
    }
    get title() { return this.#title; }
    get body() { return this.#body; }
    get tag() { return this.#tag; }
    get icon() { return this.#icon; }
    get data() { return this.#data; }
    #fire(type) {
      const event = new Event(type);
      const handler = this["on" + type];
      if (typeof handler === "function") handler.call(this, event);
      this.dispatchEvent(event);
    }
    // The desktop service closes notifications itself; there is nothing to recall.
    close() {}
    static get permission() { learnPermission(); return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      return invoke("plugin:notification|request_permission", {}).then((answer) => answer, () => "denied")
        .then((answer) => {
          permission = answer;
          asked = true;
          if (typeof callback === "function") callback(answer);
          return answer;
        });
    }
  }
  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });
})();
