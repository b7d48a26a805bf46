#!/usr/bin/env node
// The page's imports as its compiler reads them, for scripts/check_layers.py:
// each import, export-from, import() and `typeof import()` of every .ts and
// .tsx file under a folder, resolved by TypeScript's own module resolution
// with the options of the page's tsconfig.json, so whatever the bundler
// finds (a ".js" or ".jsx" name for a .ts or .tsx file, an index file) the
// check finds too. An import() of a name computed at run time names no file
// anyone can check, so it is reported rather than resolved.
//
// Usage: page_imports.mjs TSCONFIG ROOT
// Prints {"edges": [[file, line, target, lazy]], "computed": [[file, line, text]]}
// with paths relative to ROOT; only imports of files under ROOT are edges.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [tsconfigPath, rootArgument] = process.argv.slice(2);
if (!tsconfigPath || !rootArgument) {
  console.error("usage: page_imports.mjs TSCONFIG ROOT");
  process.exit(2);
}
const tsconfig = path.resolve(tsconfigPath);
const root = path.resolve(rootArgument);
// The page's own compiler, from its packages.
const ts = createRequire(tsconfig)("typescript");

function compilerOptions() {
  const read = ts.readConfigFile(tsconfig, ts.sys.readFile);
  if (read.error) throw new Error(ts.flattenDiagnosticMessageText(read.error.messageText, "\n"));
  return ts.parseJsonConfigFileContent(read.config, ts.sys, path.dirname(tsconfig)).options;
}

function sourceFiles(folder) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules") found.push(...sourceFiles(full));
    } else if (/\.tsx?$/.test(entry.name)) {
      found.push(full);
    }
  }
  return found;
}

// [specifier node, whether it is loaded lazily] for each module the file
// names, and the import() calls whose argument is no string.
function namedModules(source) {
  const named = [];
  const computed = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      named.push([node.moduleSpecifier, false]);
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      named.push([node.moduleReference.expression, false]);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [argument] = node.arguments;
      if (argument && ts.isStringLiteral(argument)) named.push([argument, true]);
      else computed.push(node);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      named.push([node.argument.literal, true]);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { named, computed };
}

const options = compilerOptions();
const cache = ts.createModuleResolutionCache(root, (name) => name, options);
const files = sourceFiles(root);
const ours = new Set(files);
const relative = (file) => path.relative(root, file).split(path.sep).join("/");
const lineOf = (source, node) => source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
const edges = [];
const computed = [];
for (const file of files) {
  const text = fs.readFileSync(file, "utf8");
  const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
  const found = namedModules(source);
  for (const [specifier, lazy] of found.named) {
    if (!ts.isStringLiteralLike(specifier)) continue;
    const resolved = ts.resolveModuleName(specifier.text, file, options, ts.sys, cache).resolvedModule;
    if (!resolved || resolved.isExternalLibraryImport) continue;
    const target = path.resolve(resolved.resolvedFileName);
    if (ours.has(target) && target !== file) edges.push([relative(file), lineOf(source, specifier), relative(target), lazy]);
  }
  for (const call of found.computed) computed.push([relative(file), lineOf(source, call), call.getText(source)]);
}
process.stdout.write(JSON.stringify({ edges, computed }) + "\n");
