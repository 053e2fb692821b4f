// The one list of what goes into the extension (modules.json) against the sources: a module left
// out, or joined into a content script before a module it imports, breaks the extension only in
// a browser.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { describe, it } from "node:test";

const root = new URL("../", import.meta.url);
const list = JSON.parse(readFileSync(new URL("modules.json", root), "utf8"));
const source = (name) => readFileSync(new URL(`src/${name}`, root), "utf8");
const importsOf = (name) => [...source(name).matchAll(/^import .* from "(\.\.?\/[a-z_/]+\.js)";$/gm)]
  .map(([, path]) => new URL(path, new URL(`src/${name}`, root)).pathname.split("/src/")[1]);

describe("modules.json", () => {
  it("names every source module", () => {
    const listed = new Set([...list.background, ...list.contentScripts.flatMap((script) => script.modules)]);
    const files = readdirSync(new URL("src/", root), { recursive: true }).filter((name) => name.endsWith(".js"));
    assert.deepEqual(files.filter((name) => !listed.has(name)), []);
  });

  for (const script of list.contentScripts) {
    it(`${script.file} joins each module after those it imports`, () => {
      const seen = new Set();
      for (const module of script.modules) {
        for (const imported of importsOf(module)) assert.ok(seen.has(imported), `${module} imports ${imported}`);
        seen.add(module);
      }
    });
  }

  it("the background has every module it imports", () => {
    for (const module of list.background) {
      for (const imported of importsOf(module)) assert.ok(list.background.includes(imported), `${module}: ${imported}`);
    }
  });
});
