// Runs the page's bridge script as a page gets it and hands it one answer of
// the rows kind, the compact table read from standard input; prints what the
// page's promise resolves with, each row as [prototype is Object.prototype,
// [[own property name, value], ...]], so that a row's shape shows, not only
// what JSON.stringify would make of it.
//   node page_rows.js <bridge.js> <rows content type> < table.json
"use strict";
const fs = require("fs");
const vm = require("vm");

const [script, rowsType] = process.argv.slice(2);
const table = fs.readFileSync(0, "utf8");
const window = {};
const answer = { ok: true, headers: { get: () => rowsType }, json: async () => JSON.parse(table) };
const page = vm.createContext({ window, fetch: async () => answer });
vm.runInContext(fs.readFileSync(script, "utf8").replaceAll("__ROWS_TYPE__", rowsType), page, { filename: script });
const pageObject = vm.runInContext("Object.prototype", page);
window.velmora.invoke("plugin:sql|select", {}).then((rows) => {
  const shape = rows.map((row) => [Object.getPrototypeOf(row) === pageObject,
                                   Object.getOwnPropertyNames(row).map((k) => [k, row[k]])]);
  process.stdout.write(JSON.stringify(shape));
});
