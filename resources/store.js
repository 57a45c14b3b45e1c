// Key-value stores for the page: a small class over the "store" commands.
(function () {
  "use strict";
  if (!window.velmora || window.velmoraStore) return;
  const { invoke, event } = window.velmora;
  const call = (command, args) => invoke("plugin:store|" + command, args);

  class Store {
    constructor(rid, path) {
      this.rid = rid;
      this.path = path;
    }
    static async load(path, options) {
      return new Store(await call("load", { path, options: options || {} }), path);
    }
    // The store of that path if it is loaded already, else null.
    static async getStore(path) {
      const rid = await call("get_store", { path });
      return rid === null ? null : new Store(rid, path);
    }
    set(key, value) { return call("set", { rid: this.rid, key, value: value === undefined ? null : value }); }
    // The value, or undefined when the key is not there.
    async get(key) {
      const [value, exists] = await call("get", { rid: this.rid, key });
      return exists ? value : undefined;
    }
    has(key) { return call("has", { rid: this.rid, key }); }
    delete(key) { return call("delete", { rid: this.rid, key }); }
    clear() { return call("clear", { rid: this.rid }); }
    reset() { return call("reset", { rid: this.rid }); }
    keys() { return call("keys", { rid: this.rid }); }
    values() { return call("values", { rid: this.rid }); }
    entries() { return call("entries", { rid: this.rid }); }
    length() { return call("length", { rid: this.rid }); }
    reload() { return call("reload", { rid: this.rid }); }
    save() { return call("save", { rid: this.rid }); }
    close() { return invoke("plugin:resources|close", { rid: this.rid }); }
    // handler(key, value) for every change of this store; value is undefined
    // for a key that is gone. Resolves to an unlisten function.
    onChange(handler) {
      return event.listen("store://change", (e) => {
        const p = e.payload;
        if (p.resourceId === this.rid) handler(p.key, p.exists ? p.value : undefined);
      });
    }
    onKeyChange(key, handler) {
      return this.onChange((k, value) => { if (k === key) handler(value); });
    }
  }

  Object.defineProperty(window, "velmoraStore", {
    value: Object.freeze({ Store, load: Store.load, getStore: Store.getStore }),
  });
})();
