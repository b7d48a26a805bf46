#!/usr/bin/env node
// Fails when the page (ui/src) exports a name that no other file names: an
// export is kept only where something imports it, so what a file offers is
// what its users take. The page's own TypeScript compiler resolves every
// name of every file of ui/tsconfig.json, through imports, re-exports and
// namespace imports alike. A test is a user like any other: code a test
// imports is code it covers.
//
// Usage: check_unused_exports.mjs
// Prints one line an unused export: "file:line: name".
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "ui");
const ts = createRequire(path.join(ui, "package.json"))("typescript");

function pageProgram() {
  const configFile = path.join(ui, "tsconfig.json");
  const { config, error } = ts.readConfigFile(configFile, ts.sys.readFile);
  if (error) throw new Error(ts.flattenDiagnosticMessageText(error.messageText, "\n"));
  const parsed = ts.parseJsonConfigFileContent(config, ts.sys, ui, undefined, configFile);
  return ts.createProgram(parsed.fileNames, parsed.options);
}

const pageFile = (source) => !source.isDeclarationFile && path.relative(ui, source.fileName).startsWith(`src${path.sep}`);

// The symbols a name stands for, through every alias between it and the
// declaration: an import, then each re-export on the way.
function aliasChain(checker, symbol) {
  const chain = [symbol];
  for (let current = symbol; current.flags & ts.SymbolFlags.Alias; ) {
    const next = checker.getImmediateAliasedSymbol(current);
    if (!next || chain.includes(next)) break;
    chain.push(next);
    current = next;
  }
  return chain;
}

// Every symbol a file names that another file declares.
function namedElsewhere(checker, source, used) {
  const note = (symbol) => {
    if (!symbol) return;
    for (const link of aliasChain(checker, symbol)) {
      if (link.declarations?.some((declaration) => declaration.getSourceFile() !== source)) used.add(link);
      if (link.exportSymbol) used.add(link.exportSymbol);
    }
  };
  const visit = (node) => {
    if (ts.isIdentifier(node)) {
      note(checker.getSymbolAtLocation(node));
      if (ts.isShorthandPropertyAssignment(node.parent)) note(checker.getShorthandAssignmentValueSymbol(node.parent));
      // `const { name } = await import("./file")` names a property of the module.
      const element = node.parent;
      if (ts.isBindingElement(element) && ts.isObjectBindingPattern(element.parent) && (element.propertyName ?? element.name) === node) {
        note(checker.getTypeAtLocation(element.parent).getProperty(node.text));
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
}

const program = pageProgram();
const checker = program.getTypeChecker();
const sources = program.getSourceFiles().filter(pageFile);
const used = new Set();
for (const source of sources) namedElsewhere(checker, source, used);

const unused = [];
for (const source of sources) {
  const file = path.relative(ui, source.fileName).split(path.sep).join("/");
  const module = checker.getSymbolAtLocation(source);
  if (!module) continue;
  for (const exported of checker.getExportsOfModule(module)) {
    const declaration = exported.declarations?.[0];
    // `export * from` passes on another file's names: those are checked there.
    if (!declaration || (declaration.getSourceFile() !== source && !(exported.flags & ts.SymbolFlags.Alias))) continue;
    if (used.has(exported)) continue;
    const line = source.getLineAndCharacterOfPosition(declaration.getStart(source)).line + 1;
    unused.push(`ui/${file}:${line}: ${exported.name}`);
  }
}
for (const line of unused.sort()) console.log(line);
if (unused.length > 0) {
  console.error(`${unused.length} exports above are named by no other file: drop the export, or the code if nothing uses it`);
  process.exit(1);
}
