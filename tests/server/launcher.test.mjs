// The launcher's modes seen from outside: loopback-only routes reached from another host (two
// network namespaces joined by a veth pair), and the window mode with a fake browser: its ten
// arguments, the single-instance probe, and the idle watchdog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, mkdirSync, existsSync, chmodSync, copyFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { EXE, freePort, waitFor } from '../lib/server.mjs';

const tmp = (p) => mkdtempSync(path.join(tmpdir(), p));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function fakeBin(names) {
  const dir = tmp('nuvra-bin-');
  const log = path.join(dir, 'calls.log');
  for (const n of names) {
    const f = path.join(dir, n);
    writeFileSync(f, `#!/bin/sh\nprintf '%s' "${n}" >> "${log}"\nfor a in "$@"; do printf '\\t%s' "$a" >> "${log}"; done\necho >> "${log}"\n`);
    chmodSync(f, 0o755);
  }
  return {
    dir,
    calls: () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => l.split('\t')) : []),
  };
}

function canUseNetns() {
  if (process.getuid?.() !== 0) return false;
  return spawnSync('ip', ['netns', 'list']).status === 0;
}

test('loopback-only routes refuse another host', { skip: !canUseNetns() && 'needs root and iproute2 for network namespaces' }, async (t) => {
  const id = Math.random().toString(36).slice(2, 7);
  const [A, B] = [`nvA${id}`, `nvB${id}`];
  const ip = (...a) => execFileSync('ip', a);
  ip('netns', 'add', A);
  ip('netns', 'add', B);
  t.after(() => {
    spawnSync('ip', ['netns', 'del', A]);
    spawnSync('ip', ['netns', 'del', B]);
  });
  ip('link', 'add', `va${id}`, 'type', 'veth', 'peer', 'name', `vb${id}`);
  ip('link', 'set', `va${id}`, 'netns', A);
  ip('link', 'set', `vb${id}`, 'netns', B);
  ip('-n', A, 'addr', 'add', '10.231.7.1/24', 'dev', `va${id}`);
  ip('-n', B, 'addr', 'add', '10.231.7.2/24', 'dev', `vb${id}`);
  for (const [ns, dev] of [[A, `va${id}`], [B, `vb${id}`]]) {
    ip('-n', ns, 'link', 'set', dev, 'up');
    ip('-n', ns, 'link', 'set', 'lo', 'up');
  }

  const bin = fakeBin(['xdg-open']);
  const port = 3000;
  let out = '';
  const proc = spawn('ip', ['netns', 'exec', A, EXE, '-servidor', '-porta', String(port)], {
    env: { ...process.env, PATH: `${bin.dir}:${process.env.PATH}`, DARVO_DATA: tmp('nuvra-data-') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  proc.stdout.on('data', (d) => (out += d));
  t.after(() => proc.kill('SIGKILL'));
  await waitFor(() => out.includes('Endereços para os amigos:\n'), { what: 'banner' });
  await sleep(100);
  // The namespace has one non-loopback IPv4 address: exactly one address line.
  assert.equal(out, `\n  Nuvra — servidor ligado na porta ${port}\n  Endereços para os amigos:\n     10.231.7.1:${port}\n`);

  const curl = (ns, url) =>
    execFileSync('ip', ['netns', 'exec', ns, 'curl', '-s', '--noproxy', '*', '-w', '\n%{http_code}', url], { encoding: 'utf8' });
  assert.equal(curl(B, `http://10.231.7.1:${port}/api/info`), 'forbidden\n\n403');
  const local = curl(A, `http://127.0.0.1:${port}/api/info`).split('\n');
  assert.equal(local.at(-1), '200');
  assert.deepEqual(JSON.parse(local[0]).ips, ['10.231.7.1']);
  assert.equal(curl(B, `http://10.231.7.1:${port}/health`), 'ok\n200');

  const https = encodeURIComponent('https://exemplo.com.br/pagar?x=1');
  assert.equal(curl(B, `http://10.231.7.1:${port}/api/open?url=${https}`), 'ok\n200');
  assert.equal(curl(A, `http://127.0.0.1:${port}/api/open?url=${encodeURIComponent('http://exemplo.com.br/')}`), 'ok\n200');
  await sleep(300);
  assert.deepEqual(bin.calls(), []);
  assert.equal(curl(A, `http://127.0.0.1:${port}/api/open?url=${https}`), 'ok\n200');
  await waitFor(() => bin.calls().length === 1, { what: 'opener' });
  assert.deepEqual(bin.calls()[0], ['xdg-open', 'https://exemplo.com.br/pagar?x=1']);
});

// Installs the executable where the launcher expects it, so window mode starts without installing.
function installedCopy() {
  const home = tmp('nuvra-home-');
  const local = path.join(home, 'local');
  const dir = path.join(local, 'Programs', 'Darvo');
  mkdirSync(dir, { recursive: true });
  const exe = path.join(dir, 'nuvra');
  copyFileSync(EXE, exe);
  chmodSync(exe, 0o755);
  return { home, local, exe };
}

function startWindowMode(inst, bin, port, extraArgs = []) {
  const proc = spawn(inst.exe, ['-porta', String(port), ...extraArgs], {
    env: { ...process.env, HOME: inst.home, LOCALAPPDATA: inst.local, PATH: `${bin.dir}:${process.env.PATH}`, DARVO_DATA: path.join(inst.home, 'data') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const state = { proc, exitedAt: 0, code: null, startedAt: Date.now() };
  proc.once('exit', (code) => {
    state.exitedAt = Date.now();
    state.code = code;
  });
  return state;
}

test('window mode: app window, second start, idle watchdog', { timeout: 240000 }, async (t) => {
  const bin = fakeBin(['microsoft-edge', 'google-chrome', 'chromium']);
  const a = installedCopy();
  const b = installedCopy();
  const [pa, pb] = [await freePort(10), await freePort(10)];
  const A = startWindowMode(a, bin, pa); // never pinged
  const B = startWindowMode(b, bin, pb); // pinged for a while
  t.after(() => {
    A.proc.kill('SIGKILL');
    B.proc.kill('SIGKILL');
  });

  await waitFor(() => bin.calls().length >= 2, { what: 'both app windows' });
  const profileA = path.join(a.local, 'Darvo', 'perfil');
  const callA = bin.calls().find((c) => c[1] === `--app=http://localhost:${pa}/`);
  assert.deepEqual(callA, [
    'microsoft-edge',
    `--app=http://localhost:${pa}/`,
    `--user-data-dir=${profileA}`,
    '--no-first-run',
    '--no-default-browser-check',
    '--autoplay-policy=no-user-gesture-required',
    '--window-size=1366,820',
    '--disable-features=Translate,msEdgeSidebarV2,msHubApps',
    '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
  ]);
  assert.ok(statSync(profileA).isDirectory());
  assert.equal((await fetch(`http://127.0.0.1:${pa}/health`)).status, 200);

  // A second start on the same port opens a window onto the running copy and ends at once.
  const second = spawnSync(a.exe, ['-porta', String(pa)], {
    encoding: 'utf8',
    timeout: 10000,
    env: { ...process.env, HOME: a.home, LOCALAPPDATA: a.local, PATH: `${bin.dir}:${process.env.PATH}` },
  });
  assert.equal(second.status, 0);
  await waitFor(() => bin.calls().filter((c) => c[1] === `--app=http://localhost:${pa}/`).length === 2, { what: 'second window' });

  // B is pinged every 3 s for 60 s; A never is.
  const pingUntil = Date.now() + 60000;
  while (Date.now() < pingUntil) {
    await fetch(`http://127.0.0.1:${pb}/api/ping`);
    await sleep(3000);
  }
  const lastPing = Date.now();
  await waitFor(() => A.exitedAt, { timeout: 150000, interval: 500, what: 'A to end' });
  const aLife = (A.exitedAt - A.startedAt) / 1000;
  assert.equal(A.code, 0);
  assert.ok(aLife >= 128 && aLife < 145, `A ended after ${aLife}s`);
  assert.equal(B.exitedAt, 0, 'B outlives A while its pings are recent');
  await waitFor(() => B.exitedAt, { timeout: 60000, interval: 500, what: 'B to end' });
  const bIdle = (B.exitedAt - lastPing) / 1000;
  assert.ok(bIdle >= 88 && bIdle < 100, `B ended ${bIdle}s after its last ping`);
});
