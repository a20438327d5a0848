// Black-box tests of the launcher and the static site: options, ports, banner, routes and
// their headers, the site folder overlay, ranges and conditional requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, mkdirSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir, networkInterfaces } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { EXE, UNDER_WINE, startServer, freePort, waitFor } from '../lib/server.mjs';

const tmp = (p) => mkdtempSync(path.join(tmpdir(), p));

// A raw HTTP exchange, for requests fetch() would normalise (dot segments, huge headers).
function raw(port, text, { timeout = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    let out = '';
    s.setTimeout(timeout, () => {
      s.destroy();
      resolve(out);
    });
    s.on('data', (d) => (out += d));
    s.on('end', () => resolve(out));
    s.on('error', (e) => (out ? resolve(out) : reject(e)));
    s.write(text);
  });
}

// A folder with fake programs that record their arguments, one line per call.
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

function holdPort(port) {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen({ port, host: '0.0.0.0', exclusive: true }, () => resolve(s));
  });
}

test('help and bad options', () => {
  const h = spawnSync(EXE, ['-h'], { encoding: 'utf8' });
  assert.equal(h.status, 0);
  for (const o of ['-servidor', '-porta int', '-desinstalar', '-atualizar', '-oficial', '-turn-secret string', '-site string'])
    assert.ok(h.stderr.includes(`  ${o}\n`), o);
  assert.ok(h.stderr.includes('só o servidor (sem janela), para um PC que fica ligado'));
  const bad = spawnSync(EXE, ['-porta=x'], { encoding: 'utf8' });
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /^invalid value "x" for flag -porta: parse error\nUsage of /);
  const unknown = spawnSync(EXE, ['-nada'], { encoding: 'utf8' });
  assert.equal(unknown.status, 2);
  assert.match(unknown.stderr, /flag provided but not defined: -nada/);
});

test('routes, headers and static files', async (t) => {
  const srv = await startServer();
  t.after(() => srv.stop());
  const get = (p, init) => fetch(srv.url + p, init);

  for (const method of ['GET', 'POST', 'DELETE']) {
    const r = await get('/health', { method });
    assert.equal(r.status, 200);
    assert.equal(await r.text(), 'ok');
  }
  for (const p of ['/', '/index.html']) {
    const r = await get(p);
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-type'), 'text/html; charset=utf-8');
    assert.equal(r.headers.get('cache-control'), 'no-cache');
    assert.match(await r.text(), /<title>Nuvra — a nuvra da galera<\/title>/);
  }
  const js = await get('/config.js');
  assert.equal(js.headers.get('content-type'), 'text/javascript; charset=utf-8');
  assert.equal(js.headers.get('cache-control'), 'no-cache');
  const body = await js.text();
  assert.match(body, /TOKEN_PACKS/);
  const man = await get('/manifest.json');
  assert.equal(man.headers.get('content-type'), 'application/json');

  const missing = await get('/nada.js');
  assert.equal(missing.status, 404);
  assert.equal(await missing.text(), '404 page not found\n');
  assert.equal(missing.headers.get('cache-control'), 'no-cache');

  // Ranges and conditional requests.
  const part = await get('/config.js', { headers: { Range: 'bytes=0-9' } });
  assert.equal(part.status, 206);
  assert.equal(await part.text(), body.slice(0, 10));
  assert.equal(part.headers.get('content-range'), `bytes 0-9/${Buffer.byteLength(body)}`);
  const bad = await get('/config.js', { headers: { Range: 'bytes=999999-' } });
  assert.equal(bad.status, 416);
  const etag = js.headers.get('etag');
  const lastMod = js.headers.get('last-modified');
  assert.ok(etag && lastMod);
  assert.equal((await get('/config.js', { headers: { 'If-None-Match': etag } })).status, 304);
  assert.equal((await get('/config.js', { headers: { 'If-Modified-Since': lastMod } })).status, 304);

  // Unclean paths are redirected to their clean form; the query is kept.
  const red = await get('/a//b/../config.js?x=1', { redirect: 'manual' });
  assert.equal(red.status, 301);
  assert.equal(red.headers.get('location'), '/a/config.js?x=1');

  // /api/ping from anyone; /api/open answers ok whatever it is given.
  assert.equal(await (await get('/api/ping')).text(), 'ok');
  assert.equal(await (await get('/api/open?url=' + encodeURIComponent('file:///etc/passwd'))).text(), 'ok');

  // /api/info from loopback: the launcher record, no CORS headers.
  const info = await get('/api/info');
  assert.equal(info.headers.get('content-type'), 'application/json');
  assert.equal(info.headers.get('access-control-allow-origin'), null);
  const rec = await info.json();
  assert.deepEqual(Object.keys(rec), ['launcher', 'port', 'ips', 'version', 'update']);
  assert.equal(rec.launcher, true);
  assert.equal(rec.port, srv.port);
  assert.equal(rec.version, '1.0.4');
  assert.equal(rec.update, '');
  assert.ok(Array.isArray(rec.ips));

  // HEAD answers the length without the body.
  const head = await raw(srv.port, 'HEAD /config.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
  assert.match(head, /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(head, new RegExp(`Content-Length: ${Buffer.byteLength(body)}\r\n`));
  assert.ok(head.endsWith('\r\n\r\n'));

  // Oversized headers get a clear 431, and the server keeps serving.
  const huge = await raw(srv.port, `GET / HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(200 * 1024)}\r\n\r\n`);
  assert.match(huge, /^HTTP\/1\.1 431 /);
  const garbage = await raw(srv.port, 'NOT HTTP AT ALL\r\n\r\n');
  assert.match(garbage, /^HTTP\/1\.1 400 /);
  assert.equal((await get('/health')).status, 200);
});

test('site folder overlays the embedded client and never leaves its folder', async (t) => {
  const base = tmp('nuvra-site-');
  const site = path.join(base, 'site');
  mkdirSync(path.join(site, 'sub'), { recursive: true });
  writeFileSync(path.join(site, 'index.html'), '<p>meu site</p>');
  writeFileSync(path.join(site, 'foto.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]));
  writeFileSync(path.join(site, 'sub', 'index.html'), 'sub page');
  writeFileSync(path.join(base, 'segredo.txt'), 'secret');
  writeFileSync(path.join(base, 'site-b.txt'), 'sibling');
  const srv = await startServer({ site });
  t.after(() => srv.stop());

  const root = await fetch(srv.url + '/');
  assert.equal(await root.text(), '<p>meu site</p>');
  assert.equal(root.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal(root.headers.get('cache-control'), 'no-cache');
  const pic = await fetch(srv.url + '/foto.png');
  assert.equal(pic.headers.get('content-type'), 'image/png');
  assert.equal(Buffer.from(await pic.arrayBuffer()).length, 7);
  assert.ok(pic.headers.get('last-modified'));
  assert.match(await (await fetch(srv.url + '/config.js')).text(), /TOKEN_PACKS/);
  // A request for .../index.html is sent to the folder itself.
  const idx = await fetch(srv.url + '/sub/index.html', { redirect: 'manual' });
  assert.equal(idx.status, 301);
  assert.equal(idx.headers.get('location'), '/sub/');

  // Climbing out with dot segments (sent raw, unencoded and encoded) stays inside the folder.
  for (const p of ['/../segredo.txt', '/%2e%2e/segredo.txt', '/sub/%2e%2e/%2e%2e/segredo.txt', '/..%2fsegredo.txt', '/../site-b.txt']) {
    const res = await raw(srv.port, `GET ${p} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
    assert.ok(!res.includes('secret') && !res.includes('sibling'), `${p}: ${res.slice(0, 80)}`);
  }
});

test('port fallback and the banner', async (t) => {
  const port = await freePort(10);
  const held = await holdPort(port);
  t.after(() => held.close());
  const srv = await startServer({ port });
  t.after(() => srv.stop());
  assert.equal(srv.port, port + 1);
  const info = await (await fetch(`${srv.url}/api/info`)).json();
  assert.equal(info.port, port + 1);

  const ips = Object.values(networkInterfaces())
    .flat()
    .filter((a) => a.family === 'IPv4' && !a.internal)
    .map((a) => a.address);
  const expected = `\n  Nuvra — servidor ligado na porta ${port + 1}\n  Endereços para os amigos:\n` +
    ips.map((ip) => `     ${ip}:${port + 1}\n`).join('');
  const lines = srv.stdout();
  assert.equal(lines.split('\n').slice(0, 3).join('\n') + '\n', `\n  Nuvra — servidor ligado na porta ${port + 1}\n  Endereços para os amigos:\n`);
  assert.deepEqual(lines.split('\n').slice(3).filter(Boolean).sort(), expected.split('\n').slice(3).filter(Boolean).sort());
  assert.deepEqual([...info.ips].sort(), [...ips].sort());
});

test('all ten ports held: the message box, then the process ends', { skip: UNDER_WINE && 'the dialog programs are Linux ones' }, async (t) => {
  const port = await freePort(10);
  const held = [];
  for (let i = 0; i < 10; i++) held.push(await holdPort(port + i));
  t.after(() => held.forEach((s) => s.close()));
  const bin = fakeBin(['zenity']);
  const run = spawnSync(EXE, ['-servidor', '-porta', String(port)], {
    encoding: 'utf8',
    timeout: 10000,
    env: { ...process.env, PATH: `${bin.dir}:${process.env.PATH}`, DARVO_DATA: tmp('nuvra-data-') },
  });
  assert.notEqual(run.status, 0);
  const calls = bin.calls();
  assert.equal(calls.length, 1);
  assert.equal(calls[0][1], '--error');
  assert.equal(calls[0][2], '--title=Nuvra');
  assert.match(calls[0][3], new RegExp(`^--text=Não consegui abrir o servidor da Nuvra: .*${port + 9}`));
  // Without any dialog program the text goes to standard error.
  const plain = spawnSync(EXE, ['-servidor', '-porta', String(port)], {
    encoding: 'utf8',
    timeout: 10000,
    env: { ...process.env, PATH: '/nonexistent', DARVO_DATA: tmp('nuvra-data-') },
  });
  assert.match(plain.stderr, /Nuvra: Não consegui abrir o servidor da Nuvra: /);
  assert.equal(plain.stdout, '');
});

test('a request whose headers never finish is dropped after 15 seconds', async (t) => {
  const srv = await startServer();
  t.after(() => srv.stop());
  const started = Date.now();
  const res = await raw(srv.port, 'GET / HTTP/1.1\r\nHost: x\r\n', { timeout: 30000 });
  const took = (Date.now() - started) / 1000;
  assert.equal(res, '');
  assert.ok(took >= 14 && took < 29, `closed after ${took}s`);
});
