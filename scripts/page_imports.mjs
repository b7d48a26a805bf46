#!/usr/bin/env node
// The page's imports as its compiler and bundler read them, for
// scripts/check_layers.py: each import, export-from, import(), require() and
// `typeof import()` of every file under a folder the page's compiler takes
// (.ts, .tsx, .mts and .cts, scripts too when the options allow them, and any
// file of the folder one of those imports), resolved by TypeScript's own
// module resolution with the options of the page's tsconfig.json, so
// whatever the bundler finds (a ".js", ".jsx" or ".mjs" name for a .ts,
// .tsx or .mts file, an index file) the check finds too. An import() or
// require() of a name computed at run time names no file anyone can check,
// so it is reported rather than resolved.
//
// Usage: page_imports.mjs TSCONFIG ROOT
// Prints {"files": [file], "edges": [[file, line, target, lazy]],
// "computed": [[file, line, text]]} with paths relative to ROOT; only
// imports of files under ROOT are edges.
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

const isUnder = (folder, file) => !path.relative(folder, file).startsWith("..") && !file.split(path.sep).includes("node_modules");

// The files under the folder the page's compiler takes as its own: each of
// the kinds it reads (a .mts or .cts file as much as a .ts one, scripts too
// when the options allow them); a file one of them imports is taken too, as
// the edges are read below.
function rootFiles(folder, options) {
  const kinds = [".ts", ".tsx", ".mts", ".cts", ...(options.allowJs ? [".js", ".jsx", ".mjs", ".cjs"] : [])];
  return ts.sys.readDirectory(folder, kinds, ["**/node_modules"]).map((file) => path.resolve(file));
}

// [specifier node, whether it is loaded lazily] for each module the file
// names, and the import() calls whose argument is no string.
function namedModules(source) {
  const named = [];
  const computed = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      named.push([node.moduleSpecifier, false, false]);
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      named.push([node.moduleReference.expression, false, true]);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [argument] = node.arguments;
      if (argument && ts.isStringLiteral(argument)) named.push([argument, true, false]);
      else computed.push(node);
    } else if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "require") {
      // The bundler follows a require() in any file, where the compiler
      // reads one only in a script.
      const [argument] = node.arguments;
      if (argument && ts.isStringLiteralLike(argument)) named.push([argument, false, true]);
      else computed.push(node);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      named.push([node.argument.literal, true, false]);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { named, computed };
}

const options = compilerOptions();
const cache = ts.createModuleResolutionCache(root, (name) => name, options);
const files = rootFiles(root, options);
const ours = new Set(files);
const relative = (file) => path.relative(root, file).split(path.sep).join("/");
const lineOf = (source, node) => source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
const scriptKind = (file) =>
  /\.[mc]?tsx?$/.test(file) ? (file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS) : file.endsWith("x") ? ts.ScriptKind.JSX : ts.ScriptKind.JS;
const edges = [];
const computed = [];
for (let index = 0; index < files.length; index++) {
  const file = files[index];
  const text = fs.readFileSync(file, "utf8");
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, scriptKind(file));
  const found = namedModules(source);
  for (const [specifier, lazy, required] of found.named) {
    if (!ts.isStringLiteralLike(specifier)) continue;
    const mode = required ? ts.ModuleKind.CommonJS : ts.getModeForUsageLocation(source, specifier, options);
    const resolved = ts.resolveModuleName(specifier.text, file, options, ts.sys, cache, undefined, mode).resolvedModule;
    if (!resolved || resolved.isExternalLibraryImport) continue;
    const target = path.resolve(resolved.resolvedFileName);
    if (!isUnder(root, target) || target === file) continue;
    if (!ours.has(target)) {
      ours.add(target);
      files.push(target);
    }
    edges.push([relative(file), lineOf(source, specifier), relative(target), lazy]);
  }
  for (const call of found.computed) computed.push([relative(file), lineOf(source, call), call.getText(source)]);
}
process.stdout.write(JSON.stringify({ files: files.map(relative).sort(), edges, computed }) + "\n");
