// The update road on the real program: a loopback HTTPS server with a test
// certificate authority serves a manifest and a package signed by a test key
// made here; the test build of the program takes those three from the
// environment. A signed package is installed over the program and the
// program restarts into it; a tampered one is refused and changes nothing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { launch, screenshot } from './lib/app.mjs';
import { page } from './lib/page.mjs';

const root = resolve(import.meta.dirname, '../..');
const testingBinary = process.env.OSTREL_UPDATE_BINARY ?? join(root, 'build', 'tests', 'ostrel_update_testing');
const work = mkdtempSync(join(tmpdir(), 'ostrel-update-'));
const at = (name) => join(work, name);
// Quiet unless it fails: the error then carries the tool's own output.
const run = (command, args) => execFileSync(command, args, { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });

// The new "program": it writes down that it ran, with its version and the
// arguments of the restart. The padding makes the download several chunks.
const NEW_PROGRAM = `#!/bin/sh\necho "ostrel 1.9.1 $*" > "$OSTREL_TEST_RESTART_MARKER"\nexit 0\n# ${'x'.repeat(1 << 20)}\n`;
const CHUNK = 64 * 1024;

function makeCertificates() {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Ostrel update test CA',
    '-keyout', 'ca.key', '-out', 'ca.pem']);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'server.key', '-out', 'server.csr']);
  writeFileSync(at('san.ext'), 'subjectAltName=IP:127.0.0.1\n');
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'san.ext', '-out', 'server.pem']);
}

function makeSignedPackage() {
  run('minisign', ['-G', '-W', '-p', 'update.pub', '-s', 'update.sec']);
  writeFileSync(at('package'), NEW_PROGRAM);
  run('minisign', ['-S', '-s', 'update.sec', '-m', 'package', '-x', 'package.sig', '-t', 'ostrel 1.9.1']);
  const tampered = Buffer.from(NEW_PROGRAM);
  tampered[tampered.length - 2] ^= 1;
  writeFileSync(at('tampered'), tampered);
}

let server;
let baseUrl;

function manifest(packagePath, over = {}) {
  return JSON.stringify({
    version: '1.9.1',
    notes: 'Faster pages\nFewer surprises',
    pub_date: '2026-12-01T12:00:00Z',
    url: `${baseUrl}${packagePath}`,
    signature: readFileSync(at('package.sig')).toString('base64'),
    ...over,
  });
}

// The package goes out in chunks with pauses, so the dialog's progress shows.
async function sendSlowly(response, bytes) {
  response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
  for (let offset = 0; offset < bytes.length; offset += CHUNK) {
    response.write(bytes.subarray(offset, offset + CHUNK));
    await new Promise((done) => setTimeout(done, 60));
  }
  response.end();
}

before(async () => {
  makeCertificates();
  makeSignedPackage();
  server = createServer({ key: readFileSync(at('server.key')), cert: readFileSync(at('server.pem')) }, (request, response) => {
    const routes = {
      '/good/latest.json': () => response.end(manifest('/good/ostrel')),
      '/bad/latest.json': () => response.end(manifest('/bad/ostrel')),
      '/good/ostrel': () => sendSlowly(response, readFileSync(at('package'))),
      '/bad/ostrel': () => sendSlowly(response, readFileSync(at('tampered'))),
    };
    const route = routes[request.url];
    if (route) return void route();
    response.writeHead(404).end();
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  baseUrl = `https://127.0.0.1:${server.address().port}`;
});

after(() => {
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

// A fresh install folder holding a copy of the test build, run from there.
function install(name) {
  const folder = at(name);
  mkdirSync(folder);
  const program = join(folder, 'ostrel');
  copyFileSync(testingBinary, program);
  execFileSync('chmod', ['755', program]);
  return program;
}

async function launchWithUpdate(program, manifestPath, marker) {
  return launch({
    binary: program,
    env: {
      OSTREL_TEST_UPDATE_ENDPOINT: `${baseUrl}${manifestPath}`,
      OSTREL_TEST_UPDATE_PUBKEY: readFileSync(at('update.pub')).toString('base64'),
      OSTREL_TEST_UPDATE_CA: at('ca.pem'),
      OSTREL_TEST_RESTART_MARKER: marker,
    },
  });
}

async function waitForFile(path, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(path) && Date.now() < deadline) await new Promise((done) => setTimeout(done, 100));
  return existsSync(path);
}

test('a tampered package is refused and the installed program stays as it was', async () => {
  const program = install('tampered-install');
  const before = readFileSync(program);
  const { driver, stop } = await launchWithUpdate(program, '/bad/latest.json', at('tampered-marker'));
  try {
    const p = page(driver);
    await p.waitFor('[role="dialog"][aria-label="Nova atualização disponível"]');
    assert.equal(await p.find('[data-update-release]').getText(), 'Ostrel 1.9.1 · 1 de dezembro de 2026');
    assert.equal(await p.find('[data-update-notes]').getText(), 'Faster pages\nFewer surprises');
    screenshot('update-offered.png');
    await driver.findElement(p.byText('Atualizar agora', 'button')).click();
    await p.waitFor('[data-update-progress]');
    const error = await p.waitFor('[data-update-error]', 30000);
    assert.equal(await error.getText(), 'Falha ao instalar atualização');
    assert.equal(await driver.findElement(p.byText('Atualizar agora', 'button')).isEnabled(), true);
    assert.deepEqual(readFileSync(program), before);
    assert.equal(existsSync(at('tampered-marker')), false);
  } finally {
    await stop();
  }
});

test('a signed package is installed over the program, which restarts into it', async () => {
  const program = install('good-install');
  const marker = at('good-marker');
  const { driver, stop } = await launchWithUpdate(program, '/good/latest.json', marker);
  try {
    const p = page(driver);
    await p.waitFor('[role="dialog"][aria-label="Nova atualização disponível"]');
    await driver.findElement(p.byText('Agora não', 'button'));
    await driver.findElement(p.byText('Atualizar agora', 'button')).click();
    const figure = await driver.wait(async () => {
      const text = await driver.executeScript(
        "return document.querySelector('[data-update-progress]')?.textContent ?? ''");
      const match = /Baixando\.\.\.(\d+)%/.exec(text);
      return match && Number(match[1]) > 0 ? Number(match[1]) : null;
    }, 20000);
    assert.ok(figure > 0 && figure < 100);
    screenshot('update-downloading.png');
    assert.equal(await waitForFile(marker, 30000), true, 'the program did not restart into the new version');
    assert.equal(readFileSync(marker, 'utf8').trim(), 'ostrel 1.9.1 --automation');
    assert.equal(readFileSync(program, 'utf8'), NEW_PROGRAM);
  } finally {
    // The driver's browser is gone with the restart; its session may not end cleanly.
    await stop().catch(() => undefined);
  }
});
