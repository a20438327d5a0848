// Updates, black-box: the version and download routes, the background version check of a
// window-mode copy against a local HTTPS official server (a test CA and certificate made here with
// the openssl CLI, trusted through SSL_CERT_FILE), and the self-update, which must refuse every
// download that is not a whole, signed program and start the one that is. The self-update asked
// from another computer is tried from a second network namespace joined by a veth pair.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { EXE, ROOT, freePort, waitFor, startServer } from '../lib/server.mjs';

const NO_UPDATE = { error: 'Sem atualização disponível.' };
const BAD_FILE = { error: 'O arquivo da atualização veio com problema.' };
const started = []; // child processes, ended by id at the end
let work; // the temporary folder of this file
const f = {}; // fixture files
// A sanitizer build must keep the options the test run gave it.
const SANITIZER_OPTIONS = Object.fromEntries(Object.entries(process.env).filter(([k]) => /^[A-Z]+SAN_OPTIONS$/.test(k)));

// The official server: answers each path from a state file read at every request, and records
// the paths asked. Run as its own process so it can also run inside a network namespace.
const OFFICIAL = `
const https = require('https'), fs = require('fs');
const [state, hits, key, cert, port] = process.argv.slice(2);
const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
  fs.appendFileSync(hits, req.url + '\\n');
  const a = JSON.parse(fs.readFileSync(state, 'utf8'))[req.url];
  if (!a) { res.writeHead(404); return res.end('404 page not found'); }
  if (a.drop) return req.socket.destroy();
  const body = a.file ? fs.readFileSync(a.file) : Buffer.from(a.body || '');
  res.writeHead(a.status || 200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
  res.end(body);
});
server.listen(Number(port || 0), '127.0.0.1', () => console.log('porta ' + server.address().port));
`;

// A harmless program standing in for a release: it records its arguments and ends.
const RAN = `#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv) {
  FILE *f = fopen(getenv("NUVRA_TEST_RAN_LOG"), "a");
  if (!f) return 1;
  for (int i = 0; i < argc; i++) fprintf(f, "%s\\n", argv[i]);
  return fclose(f);
}
`;

const FAKE_BROWSER = `#!/bin/sh
printf '%s\\n' "$*" >> "$FAKE_BROWSER_LOG"
while :; do sleep 1; done
`;

function sh(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });
}

function sign(file) {
  sh(path.join(ROOT, 'scripts', 'sign-release.sh'), ['sign', f.key, file]);
  return `${file}.sig`;
}

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvra-upd-'));
  const p = (n) => path.join(work, n);
  // Test CA and a certificate for 127.0.0.1 and localhost.
  sh('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=Nuvra teste CA', '-keyout', p('ca.key'), '-out', p('ca.pem')]);
  sh('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', p('server.key'), '-out', p('server.csr')]);
  fs.writeFileSync(p('san.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  sh('openssl', ['x509', '-req', '-in', p('server.csr'), '-CA', p('ca.pem'), '-CAkey', p('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', p('san.ext'), '-out', p('server.pem')]);
  Object.assign(f, { ca: p('ca.pem'), serverKey: p('server.key'), serverCert: p('server.pem'), official: p('official.cjs') });
  fs.writeFileSync(f.official, OFFICIAL);

  // The publisher's key and an impostor's, made by the release script.
  sh(path.join(ROOT, 'scripts', 'sign-release.sh'), ['keygen', p('editora')]);
  sh(path.join(ROOT, 'scripts', 'sign-release.sh'), ['keygen', p('impostor')]);
  f.key = p('editora/release-key.pem');
  f.pub = fs.readFileSync(p('editora/release-pub.pem'), 'utf8');

  fs.writeFileSync(p('ran.c'), RAN);
  sh('cc', ['-O2', '-o', p('ran'), p('ran.c')]);
  const elf = fs.readFileSync(p('ran'));
  const padded = (size) => Buffer.concat([elf, Buffer.alloc(size - elf.length)]);
  const write = (name, bytes) => (fs.writeFileSync(p(name), bytes, { mode: 0o755 }), p(name));
  f.good = write('nova.bin', padded(1200 * 1024));
  f.goodSig = sign(f.good);
  f.small = write('pequena.bin', padded(900 * 1000));
  f.smallSig = sign(f.small);
  const mz = padded(2 * 1024 * 1024);
  mz.write('MZ', 0);
  f.mz = write('mz.bin', mz);
  f.mzSig = sign(f.mz);
  const tampered = padded(1200 * 1024);
  tampered[tampered.length - 1] = 1;
  f.tampered = write('alterada.bin', tampered);
  fs.mkdirSync(p('outra'));
  f.impostorSig = path.join(p('outra'), 'nova.bin.sig');
  fs.copyFileSync(f.good, path.join(p('outra'), 'nova.bin'));
  sh(path.join(ROOT, 'scripts', 'sign-release.sh'), ['sign', p('impostor/release-key.pem'), path.join(p('outra'), 'nova.bin')]);
});

after(() => {
  for (const c of started) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number)) {
    let args = '';
    try {
      args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {}
    if (pid !== process.pid && work && args.includes(work)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function track(child) {
  started.push(child);
  return child;
}

// Starts the official server (inside namespace `ns`, a holder's pid, when given); its state
// file maps paths to answers.
async function startOfficial(name, state, ns) {
  const dir = fs.mkdtempSync(path.join(work, `oficial-${name}-`));
  const o = { dir, stateFile: path.join(dir, 'estado.json'), hitsFile: path.join(dir, 'pedidos.log') };
  o.set = (s) => fs.writeFileSync(o.stateFile, JSON.stringify(s));
  o.hits = () => (fs.existsSync(o.hitsFile) ? fs.readFileSync(o.hitsFile, 'utf8').trim().split('\n') : []);
  o.set(state);
  const args = [f.official, o.stateFile, o.hitsFile, f.serverKey, f.serverCert];
  const child = track(
    ns ? spawn('nsenter', ['-t', String(ns), '-n', process.execPath, ...args]) : spawn(process.execPath, args),
  );
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  o.port = Number(await waitFor(() => /porta (\d+)/.exec(out)?.[1], { what: 'the official server' }));
  o.url = `https://127.0.0.1:${o.port}`;
  return o;
}

const versionIs = (v) => ({ '/api/version': { body: JSON.stringify({ version: v, app: 'darvo' }) } });

// Starts a window-mode copy from its install folder (so it does not install itself), with a fake
// browser in PATH; resolves once its app window was asked for, with the port it serves on.
async function startWindowCopy(official, { ns } = {}) {
  const root = fs.mkdtempSync(path.join(work, 'copia-'));
  const w = { root, local: path.join(root, 'local'), bin: path.join(root, 'bin'), tmp: path.join(root, 'tmp') };
  w.installed = path.join(w.local, 'Programs', 'Darvo', 'nuvra');
  w.ranLog = path.join(root, 'rodou.log');
  w.browserLog = path.join(root, 'navegador.log');
  for (const d of [path.dirname(w.installed), w.bin, w.tmp]) fs.mkdirSync(d, { recursive: true });
  fs.copyFileSync(EXE, w.installed);
  fs.chmodSync(w.installed, 0o755);
  fs.writeFileSync(path.join(w.bin, 'microsoft-edge'), FAKE_BROWSER, { mode: 0o755 });
  const env = {
    ...SANITIZER_OPTIONS,
    PATH: `${w.bin}:/usr/local/bin:/usr/bin:/bin`,
    HOME: root,
    LOCALAPPDATA: w.local,
    DARVO_DATA: path.join(root, 'dados'),
    TMPDIR: w.tmp,
    NUVRA_OFFICIAL_URL: `${official.url}/`,
    SSL_CERT_FILE: f.ca,
    NUVRA_UPDATE_PUBKEY: f.pub,
    NUVRA_TEST_RAN_LOG: w.ranLog,
    FAKE_BROWSER_LOG: w.browserLog,
  };
  const port = ns ? 3000 : await freePort(10);
  const args = [w.installed, '-porta', String(port)];
  w.proc = track(ns ? spawn('nsenter', ['-t', String(ns), '-n', ...args], { env, stdio: 'ignore' })
    : spawn(args[0], args.slice(1), { env, stdio: 'ignore' }));
  w.port = Number(
    await waitFor(
      () => fs.existsSync(w.browserLog) && /--app=http:\/\/localhost:(\d+)\//.exec(fs.readFileSync(w.browserLog, 'utf8'))?.[1],
      { timeout: 15000, what: 'the app window' },
    ),
  );
  w.url = `http://127.0.0.1:${w.port}`;
  w.stop = () => w.proc.kill('SIGKILL');
  return w;
}

async function getJSON(url) {
  const r = await fetch(url);
  return { status: r.status, body: await r.json() };
}

test('every copy tells its version and hands out its executable and, when it has one, its signature', async () => {
  const dir = fs.mkdtempSync(path.join(work, 'servidor-'));
  const exe = path.join(dir, 'nuvra');
  fs.copyFileSync(EXE, exe);
  fs.chmodSync(exe, 0o755);
  fs.writeFileSync(`${exe}.sig`, 'assinatura');
  const srv = await startServer({ exe });
  try {
    for (const method of ['GET', 'POST']) {
      const r = await fetch(`${srv.url}/api/version`, { method });
      assert.equal(r.status, 200);
      assert.equal(r.headers.get('access-control-allow-origin'), '*');
      assert.deepEqual(await r.json(), { version: '1.0.4', app: 'darvo' });
    }
    const r = await fetch(`${srv.url}/api/update.exe`);
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-type'), 'application/octet-stream');
    assert.equal(r.headers.get('content-disposition'), 'attachment; filename="Instalar-Nuvra.exe"');
    assert.ok(Buffer.from(await r.arrayBuffer()).equals(fs.readFileSync(exe)));

    const sig = await fetch(`${srv.url}/api/update.sig`);
    assert.equal(sig.status, 200);
    assert.equal(await sig.text(), 'assinatura');
    fs.rmSync(`${exe}.sig`);
    const none = await fetch(`${srv.url}/api/update.sig`);
    assert.equal(none.status, 404);
    assert.equal((await none.text()).trim(), '404 page not found');
  } finally {
    await srv.stop();
  }
});

test('the version check leaves nothing pending for the same, an older or a non-numeric version', async () => {
  for (const version of ['1.0.4', '1.0.3', '2.0-beta']) {
    const official = await startOfficial(version, versionIs(version));
    const w = await startWindowCopy(official);
    try {
      await waitFor(() => official.hits().includes('/api/version'), { what: 'the version check' });
      await new Promise((r) => setTimeout(r, 500));
      assert.equal((await getJSON(`${w.url}/api/info`)).body.update, '', version);
      assert.deepEqual(await getJSON(`${w.url}/api/selfupdate`), { status: 403, body: NO_UPDATE }, version);
      assert.deepEqual(official.hits(), ['/api/version'], 'one check, nothing downloaded');
    } finally {
      w.stop();
    }
  }
});

test('a newer version is pending; the self-update refuses every bad download and starts a signed one', async () => {
  const official = await startOfficial('1.1', versionIs('1.1'));
  const w = await startWindowCopy(official);
  try {
    await waitFor(async () => (await getJSON(`${w.url}/api/info`)).body.update === '1.1', { what: 'the pending 1.1' });
    const saved = path.join(w.tmp, 'Darvo-atualizacao-1.1');
    const offer = (exe, sig) => official.set({ ...versionIs('1.1'), '/api/update.exe': exe, ...(sig && { '/api/update.sig': sig }) });

    const refused = [
      ['a 900 kB file', { file: f.small }, { file: f.smallSig }],
      ['a file not starting with the ELF bytes', { file: f.mz }, { file: f.mzSig }],
      ['a status other than 200', { file: f.good, status: 500 }, { file: f.goodSig }],
      ['no signature', { file: f.good }, null],
      ["the impostor's signature", { file: f.good }, { file: f.impostorSig }],
      ['a file changed after signing', { file: f.tampered }, { file: f.goodSig }],
      ['a signature answered with an error status', { file: f.good }, { file: f.goodSig, status: 500 }],
    ];
    for (const [what, exe, sig] of refused) {
      offer(exe, sig);
      assert.deepEqual(await getJSON(`${w.url}/api/selfupdate`), { status: 502, body: BAD_FILE }, what);
      assert.equal(fs.existsSync(saved), false, what);
    }
    offer({ drop: true }, { file: f.goodSig });
    assert.deepEqual(await getJSON(`${w.url}/api/selfupdate`), {
      status: 502,
      body: { error: 'Não consegui baixar a atualização.' },
    });
    assert.equal(fs.existsSync(w.ranLog), false, 'nothing was started');

    offer({ file: f.good }, { file: f.goodSig });
    assert.deepEqual(await getJSON(`${w.url}/api/selfupdate`), { status: 200, body: { ok: true } });
    const ran = await waitFor(() => fs.existsSync(w.ranLog) && fs.readFileSync(w.ranLog, 'utf8'), { what: 'the update to run' });
    assert.equal(ran, `${saved}\n--atualizar\n`);
    assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(f.good)));
    assert.equal(fs.statSync(saved).mode & 0o777, 0o755);
  } finally {
    w.stop();
  }
});

test('the self-update from another computer is refused even with an update pending', {
  skip: process.getuid() !== 0 && 'needs root for network namespaces',
}, async () => {
  // Namespace A (this copy and its official server) and B (a friend at 10.213.7.2), joined by a
  // veth pair. Everything is set up from inside A, which `unshare` made before the script runs.
  const setup = `set -e
ip link set lo up
unshare -n sleep 120 & B=$!
while [ "$(readlink /proc/$B/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do sleep 0.05; done
ip link add nuvraA type veth peer name nuvraB netns $B
ip addr add 10.213.7.1/24 dev nuvraA
ip link set nuvraA up
nsenter -t $B -n sh -c 'ip link set lo up && ip addr add 10.213.7.2/24 dev nuvraB && ip link set nuvraB up'
echo "B=$B"
exec sleep 120`;
  const holder = track(spawn('unshare', ['-n', 'sh', '-c', setup]));
  let out = '';
  holder.stdout.on('data', (d) => (out += d));
  const nsB = Number(await waitFor(() => /B=(\d+)/.exec(out)?.[1], { what: 'the two namespaces' }));
  const nsA = holder.pid;
  try {
    const official = await startOfficial('ns', versionIs('1.1'), nsA);
    await startWindowCopy(official, { ns: nsA });
    const curl = (ns, url) => {
      const r = spawnSync('nsenter', ['-t', String(ns), '-n', 'curl', '-s', '--noproxy', '*', '-w', '\n%{http_code}', url], {
        encoding: 'utf8',
        env: { PATH: '/usr/bin:/bin' },
      });
      const lines = r.stdout.trim().split('\n');
      return { status: Number(lines.pop()), body: lines.join('\n') };
    };
    await waitFor(() => /"update":"1\.1"/.test(curl(nsA, 'http://127.0.0.1:3000/api/info').body), {
      what: 'the pending 1.1 seen from this computer',
    });
    const friend = curl(nsB, 'http://10.213.7.1:3000/api/selfupdate');
    assert.equal(friend.status, 403);
    assert.deepEqual(JSON.parse(friend.body), NO_UPDATE);
    assert.deepEqual(official.hits(), ['/api/version'], 'nothing was downloaded');
  } finally {
    for (const pid of [nsB, nsA]) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  }
});
