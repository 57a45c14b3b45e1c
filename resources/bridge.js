// The page side of the command bridge, injected before any page script runs.
// The per-launch key lives only in this closure.
(function () {
  "use strict";
  if (window.velmora) return;
  const KEY = "__LAUNCH_KEY__";
  const BASE = "__SCHEME__://localhost/";
  const CHANNEL_FETCH = "__CHANNEL_FETCH__";
  const ROWS_TYPE = "__ROWS_TYPE__";
  let nextId = 1;
  const callbacks = new Map();

  function transformCallback(fn, once) {
    const id = nextId++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  // Native code delivers events and channel notices through this one entry.
  function runCallback(id, data) {
    const c = callbacks.get(id);
    if (!c) return;
    if (c.once) callbacks.delete(id);
    c.fn(data);
  }

  // Rows arrive as their column names once and one array of values per row;
  // the page gets one object per row, as JSON.parse would build it from
  // objects keyed by column name (a later column of the same name wins, and
  // a column named __proto__ is an own property like any other).
  function rowObjects(table) {
    // A failure after the first rows were sent ends them with its text.
    if (table.error !== undefined) throw table.error;
    const columns = table.columns, rows = table.rows, n = columns.length;
    const plain = columns.every((c) => c !== "__proto__");
    const out = new Array(rows.length);
    for (let i = 0; i < rows.length; i++) {
      const values = rows[i], row = {};
      if (plain) {
        for (let k = 0; k < n; k++) row[columns[k]] = values[k];
      } else {
        for (let k = 0; k < n; k++)
          Object.defineProperty(row, columns[k], { value: values[k], writable: true, enumerable: true, configurable: true });
      }
      out[i] = row;
    }
    return out;
  }

  async function invoke(cmd, args, options) {
    const headers = Object.assign({}, (options && options.headers) || {});
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers["Content-Type"] = "application/octet-stream";
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers["Content-Type"] = "application/json";
    }
    headers["Velmora-Invoke-Key"] = KEY;
    headers["Velmora-Callback"] = String(nextId++);
    headers["Velmora-Error"] = String(nextId++);
    let response;
    try {
      response = await fetch(BASE + encodeURIComponent(String(cmd)), { method: "POST", body, headers });
    } catch (e) {
      throw "the command bridge could not be reached: " + e;
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer());
    if (type.startsWith(ROWS_TYPE)) return rowObjects(await response.json());
    return response.json();
  }

  // Results streamed from native code: messages are queued natively and
  // fetched in order whenever native code says there is something new.
  class Channel {
    #busy = false;
    #again = false;
    constructor(onmessage) {
      this.onmessage = onmessage || function () {};
      this.id = transformCallback(() => this.#drain());
    }
    async #drain() {
      if (this.#busy) { this.#again = true; return; }
      this.#busy = true;
      try {
        do {
          this.#again = false;
          const messages = await invoke(CHANNEL_FETCH, {}, { headers: { "Velmora-Channel": String(this.id) } });
          for (const m of messages) this.onmessage(m);
        } while (this.#again);
      } finally {
        this.#busy = false;
      }
    }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }

  async function listen(event, handler, options) {
    const handlerId = transformCallback(handler);
    const target = options && options.target ? options.target : null;
    const eventId = await invoke("plugin:event|listen", { event, target, handler: handlerId });
    return async function unlisten() {
      unregisterCallback(handlerId);
      await invoke("plugin:event|unlisten", { event, eventId });
    };
  }
  function emit(event, payload) { return invoke("plugin:event|emit", { event, payload }); }
  function emitTo(target, event, payload) { return invoke("plugin:event|emit_to", { target, event, payload }); }

  Object.defineProperty(window, "__velmora_ipc", { value: runCallback });
  Object.defineProperty(window, "velmora", {
    value: Object.freeze({ invoke, transformCallback, Channel, event: Object.freeze({ listen, emit, emitTo }) }),
  });
})();
