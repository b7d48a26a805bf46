#!/usr/bin/env node
// The TypeScript and JavaScript functions whose bodies run past a limit of
// lines, read by the page's own TypeScript parser, for
// scripts/long_functions.py: a function counts from the line of its start to
// the line of its end, with the functions inside it. A callback handed to
// `describe`, and a test whose body runs subtests on its context (`t.test`),
// hold test cases rather than being one, so the functions inside them are
// measured instead.
//
// Usage: long_functions.mjs LIMIT FILE...
// Prints one line a function: "file:line: N lines: name".
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const ts = createRequire(path.join(here, "..", "ui", "package.json"))("typescript");
const [limitText, ...files] = process.argv.slice(2);
const limit = Number(limitText);

const isFunction = (node) =>
  ts.isFunctionDeclaration(node) ||
  ts.isFunctionExpression(node) ||
  ts.isArrowFunction(node) ||
  ts.isMethodDeclaration(node) ||
  ts.isConstructorDeclaration(node) ||
  ts.isGetAccessorDeclaration(node) ||
  ts.isSetAccessorDeclaration(node);

// True when something inside `node` calls `context.test(...)`.
function runsSubtests(node, context) {
  let found = false;
  const visit = (child) => {
    if (found) return;
    const callee = ts.isCallExpression(child) ? child.expression : undefined;
    if (callee && ts.isPropertyAccessExpression(callee) && callee.name.text === "test") {
      found = ts.isIdentifier(callee.expression) && callee.expression.text === context;
    }
    ts.forEachChild(child, visit);
  };
  ts.forEachChild(node, visit);
  return found;
}

function isSuite(node) {
  const call = node.parent;
  if (!call || !ts.isCallExpression(call) || !call.arguments.includes(node)) return false;
  const callee = call.expression;
  const name = ts.isPropertyAccessExpression(callee) ? callee.expression : callee;
  if (ts.isIdentifier(name) && name.text === "describe") return true;
  const [context] = node.parameters;
  return context !== undefined && ts.isIdentifier(context.name) && runsSubtests(node.body, context.name.text);
}

function nameOf(node, source) {
  if (node.name) return node.name.getText(source);
  const call = node.parent;
  if (call && ts.isCallExpression(call)) {
    const [first] = call.arguments;
    const title = first && ts.isStringLiteralLike(first) ? ` ${JSON.stringify(first.text)}` : "";
    return `${call.expression.getText(source)}(${title.trim()})`;
  }
  if (call && ts.isVariableDeclaration(call)) return call.name.getText(source);
  return "(a function)";
}

for (const file of files) {
  const text = fs.readFileSync(file, "utf8");
  const kind = /\.tsx$/.test(file) ? ts.ScriptKind.TSX : /\.m?js$/.test(file) ? ts.ScriptKind.JS : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
  const lineOf = (position) => source.getLineAndCharacterOfPosition(position).line + 1;
  const visit = (node) => {
    if (isFunction(node) && !isSuite(node)) {
      const first = lineOf(node.getStart(source));
      const length = lineOf(node.getEnd()) - first + 1;
      if (length > limit) console.log(`${file}:${first}: ${length} lines: ${nameOf(node, source)}`);
      return;
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
}
