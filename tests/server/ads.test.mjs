// Ad boards from outside: every answer of "/api/ads", replacement by the key holder, the size
// bounds at their exact limits, the files with their names and permissions, expiry and pruning
// of a seeded index, the image route's name pattern, and the "ads" notification.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, statSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { connect, sleep, POSIX_FILES } from './pix-helpers.mjs';

const DAY = 86_400_000;
const png = (bytes) => 'data:image/png;base64,' + Buffer.from(bytes).toString('base64');
const jpeg = (bytes) => 'data:image/jpeg;base64,' + Buffer.from(bytes).toString('base64');

let srv;
before(async () => {
  srv = await startServer();
});
after(() => srv?.stop());

async function post(body, s = srv) {
  const r = await fetch(`${s.url}/api/ads`, { method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body) });
  return { status: r.status, headers: r.headers, json: await r.json() };
}
const list = async (s = srv) => (await fetch(`${s.url}/api/ads`)).json();
const adsDir = (s = srv) => path.join(s.dataDir, 'anuncios');
const index = (s = srv) => JSON.parse(readFileSync(path.join(adsDir(s), 'ads.json'), 'utf8'));

test('answers of POST "/api/ads"', async () => {
  const ok = { slot: 'cine1', name: 'Ana', caption: 'oi', image: png([1, 2, 3]), days: 1 };
  const cases = [
    ['{"slot":', 400, 'Pedido inválido.'],
    ['[1,2]', 400, 'Pedido inválido.'],
    [{ ...ok, days: 1.5 }, 400, 'Pedido inválido.'],
    [{ ...ok, days: '1' }, 400, 'Pedido inválido.'],
    [{ ...ok, name: 5 }, 400, 'Pedido inválido.'],
    [{ ...ok, slot: 'VIP' }, 400, 'Quadro inválido.'],
    [{ ...ok, slot: 'palco' }, 400, 'Quadro inválido.'],
    [{ ...ok, days: 2 }, 400, 'Tempo inválido.'],
    [{ ...ok, days: undefined }, 400, 'Tempo inválido.'],
    [{ ...ok, image: 'data:image/webp;base64,AAAA' }, 400, 'Envie uma imagem JPG ou PNG.'],
    [{ ...ok, image: 'data:image/png;base64,AA AA' }, 400, 'Envie uma imagem JPG ou PNG.'],
    [{ ...ok, image: 'data:image/png;base64,' }, 400, 'Envie uma imagem JPG ou PNG.'],
    [{ ...ok, image: 'data:image/png;base64,AAA' }, 413, 'Imagem muito grande.'],
    [{ ...ok, image: 'data:image/png;base64,A=AA' }, 413, 'Imagem muito grande.'],
  ];
  for (const [body, status, error] of cases) {
    const r = await post(body);
    assert.equal(r.status, status, JSON.stringify(body).slice(0, 80));
    assert.deepEqual(r.json, { error }, JSON.stringify(body).slice(0, 80));
    assert.equal(r.headers.get('access-control-allow-origin'), '*');
    assert.equal(r.headers.get('cache-control'), 'no-store');
  }
  assert.deepEqual(readdirSync(adsDir()), [], 'a refused upload leaves nothing behind');

  const opt = await fetch(`${srv.url}/api/ads`, { method: 'OPTIONS' });
  assert.equal(opt.status, 204);
  assert.equal(await opt.text(), '');
  assert.equal(opt.headers.get('access-control-allow-methods'), 'GET, POST, OPTIONS');
  const put = await fetch(`${srv.url}/api/ads`, { method: 'PUT' });
  assert.equal(put.status, 405);
  assert.equal(await put.text(), 'método\n');
});

test('renting, the holder replacing the picture, and 409 for everyone else', async () => {
  const watcher = await connect(srv, { room: 'outra sala' });
  const before = Date.now();
  // Member names match without regard to letter case.
  const r = await post({ SLOT: 'vip', Name: `  ${'N'.repeat(25)} `, CAPTION: 'c'.repeat(70), Image: png([137, 80, 78, 71]), Days: 1, extra: 1 });
  assert.equal(r.status, 200);
  assert.equal(r.json.ok, true);
  assert.match(r.json.key, /^[0-9a-f]{24}$/);
  await watcher.take('ads');
  assert.ok(watcher.raw.includes('{"t":"ads"}'), 'the notification is exactly {"t":"ads"}');

  let entry = index().vip;
  assert.deepEqual(Object.keys(entry), ['name', 'caption', 'file', 'key', 'v', 'until', 'since']);
  assert.equal(entry.name, 'N'.repeat(20));
  assert.equal(entry.caption, 'c'.repeat(60));
  assert.equal(entry.until - entry.since, DAY);
  assert.equal(entry.v, entry.since);
  assert.equal(r.json.until, entry.until);
  assert.ok(entry.since >= before - 1000 && entry.since <= Date.now() + 1000);
  assert.match(entry.file, /^vip-[0-9a-f]{10}\.png$/);
  const first = entry.file;
  if (POSIX_FILES) {
    assert.equal(statSync(path.join(adsDir(), 'ads.json')).mode & 0o777, 0o644);
    assert.equal(statSync(path.join(adsDir(), first)).mode & 0o777, 0o644);
  }
  const listed = await list();
  assert.deepEqual(listed.slots.vip, { name: 'N'.repeat(20), caption: 'c'.repeat(60), until: entry.until, img: `/ads/${first}?v=${entry.v}` });
  assert.ok(Math.abs(listed.now - Date.now()) < 5000);

  for (const key of ['', 'f'.repeat(24)]) {
    const taken = await post({ slot: 'vip', name: 'Bia', image: png([1]), key, days: 7 });
    assert.equal(taken.status, 409);
    assert.deepEqual(taken.json, { error: `Esse quadro já está alugado por ${'N'.repeat(20)}.`, until: entry.until });
  }

  await sleep(5);
  const again = await post({ slot: 'vip', name: '   ', caption: '', image: jpeg([255, 216, 255]), key: r.json.key });
  assert.equal(again.status, 200, 'the holder needs no rental time');
  assert.deepEqual(again.json, { ok: true, key: r.json.key, until: entry.until });
  await watcher.take('ads');
  entry = index().vip;
  assert.equal(entry.name, 'Anônimo');
  assert.match(entry.file, /^vip-[0-9a-f]{10}\.jpg$/);
  assert.ok(!existsSync(path.join(adsDir(), first)), 'the old picture is gone');
  assert.deepEqual(readFileSync(path.join(adsDir(), entry.file)), Buffer.from([255, 216, 255]));
  assert.ok(entry.v > entry.since);
  // A key sent for a free board is ignored.
  const free = await post({ slot: 'loja', image: png([1]), key: r.json.key, days: 14 });
  assert.equal(free.status, 200);
  assert.notEqual(free.json.key, r.json.key);
  await watcher.close();
});

test('size bounds at their exact limits', async () => {
  const limit = 2_560_000;
  const big = await post({ slot: 'cine2', image: png(Buffer.alloc(limit, 7)), days: 3 });
  assert.equal(big.status, 200);
  const file = index().cine2.file;
  assert.equal(statSync(path.join(adsDir(), file)).size, limit);
  const over = await post({ slot: 'cine3', image: png(Buffer.alloc(limit + 1, 7)), days: 3 });
  assert.equal(over.status, 413);
  assert.deepEqual(over.json, { error: 'Imagem muito grande.' });

  // A body is read up to 4 MiB: one of exactly that size is taken, one byte more is cut and fails.
  const bodyOf = (size) => {
    const head = `{"slot":"cine4","image":"${png([9, 9, 9])}","days":1,"pad":"`;
    return head + ' '.repeat(size - head.length - 2) + '"}';
  };
  const cut = await post(bodyOf(4_194_305));
  assert.equal(cut.status, 400);
  assert.deepEqual(cut.json, { error: 'Pedido inválido.' });
  const exact = await post(bodyOf(4_194_304));
  assert.equal(exact.status, 200);
});

test('the image route serves only names of the pattern', async () => {
  const r = await post({ slot: 'lounge1', image: png([1, 2, 3, 4]), days: 1 });
  const file = index().lounge1.file;
  for (const p of [`/ads/${file}`, `/ads/x/y/${file}`]) {
    for (const method of ['GET', 'POST']) {
      const res = await fetch(srv.url + p, { method });
      assert.equal(res.status, 200, p);
      assert.equal(res.headers.get('content-type'), 'image/png');
      assert.equal(res.headers.get('cache-control'), 'max-age=86400');
      assert.equal(res.headers.get('access-control-allow-origin'), '*');
      assert.deepEqual(Buffer.from(await res.arrayBuffer()), Buffer.from([1, 2, 3, 4]));
    }
  }
  for (const p of ['/ads/ads.json', `/ads/${file.toUpperCase()}`, `/ads/${file}x`, '/ads/', '/ads/lounge1-00.png']) {
    const res = await fetch(srv.url + p);
    assert.equal(res.status, 404, p);
    assert.equal(await res.text(), '404 page not found\n');
    assert.equal(res.headers.get('access-control-allow-origin'), '*', p);
  }
  assert.equal(r.status, 200);
});

test('expired and unknown boards are pruned with their files at the next request', async (t) => {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'nuvra-ads-'));
  const dir = path.join(dataDir, 'anuncios');
  mkdirSync(dir);
  const now = Date.now();
  const entry = (file, until) => ({ name: 'X', caption: '', file, key: 'a'.repeat(24), v: now - DAY, until, since: now - DAY });
  const seeded = {
    cine1: entry('cine1-0a.png', now - 1),
    palco: entry('palco-0b.png', now + DAY),
    vip: entry('vip-0c.jpg', now + DAY),
  };
  for (const e of Object.values(seeded)) writeFileSync(path.join(dir, e.file), 'img');
  writeFileSync(path.join(dir, 'ads.json'), JSON.stringify(seeded));
  const s = await startServer({ dataDir });
  t.after(async () => {
    await s.stop();
    rmSync(dataDir, { recursive: true, force: true });
  });
  assert.ok(existsSync(path.join(dir, 'cine1-0a.png')), 'nothing is pruned before a request');
  const got = await list(s);
  assert.deepEqual(Object.keys(got.slots), ['vip']);
  assert.ok(!existsSync(path.join(dir, 'cine1-0a.png')));
  assert.ok(!existsSync(path.join(dir, 'palco-0b.png')));
  assert.ok(existsSync(path.join(dir, 'vip-0c.jpg')));
  assert.deepEqual(Object.keys(index(s)), ['vip']);
  // The expired board is free again.
  const r = await post({ slot: 'cine1', image: png([1]), days: 1 }, s);
  assert.equal(r.status, 200);

  // An index that cannot be read gives no boards, and the next change writes a good one.
  await s.stop();
  writeFileSync(path.join(dir, 'ads.json'), '{"vip":');
  const s2 = await startServer({ dataDir });
  t.after(() => s2.stop());
  assert.deepEqual((await list(s2)).slots, {});
  assert.equal((await post({ slot: 'vip', image: png([1]), days: 1 }, s2)).status, 200);
  assert.deepEqual(Object.keys(index(s2)), ['vip']);
});
