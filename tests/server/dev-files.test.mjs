// The data files survive a crash: the server is killed with SIGKILL while it rewrites the ad
// index and pictures, the payment settings and the orders in a loop; every file must still parse,
// every board in the index must still have its picture, and the next start must read them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { fakeProvider, connect, login, charge, sleep, PASSWORD_SHA256 } from './pix-helpers.mjs';

const provider = await fakeProvider();
after(() => provider.close());
let nextId = 1;
provider.handler = (r) => (r.method === 'POST' ? { status: 201, body: charge(nextId++) } : { status: 200, body: { status: 'pending', nickname: 'x' } });

const BOARDS = ['cine1', 'cine2', 'cine3', 'cine4', 'lounge1', 'lounge2', 'vip', 'loja', 'entrada'];

function checkFiles(dataDir) {
  const read = (p) => (existsSync(p) ? JSON.parse(readFileSync(p, 'utf8')) : null);
  const ads = read(path.join(dataDir, 'anuncios', 'ads.json'));
  for (const [slot, e] of Object.entries(ads ?? {})) assert.ok(existsSync(path.join(dataDir, 'anuncios', e.file)), `${slot}: ${e.file} is there`);
  const cfg = read(path.join(dataDir, 'pagamento.json'));
  if (cfg) assert.match(cfg.mercadopago_token, /^(TEST-\d+)?$/);
  const orders = read(path.join(dataDir, 'pix-pedidos.json'));
  return { ads, cfg, orders };
}

test('SIGKILL during rewrites leaves every file whole', { timeout: 180_000 }, async () => {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'nuvra-crash-'));
  // A large order table makes each rewrite of it take a while.
  const seeded = {};
  for (let i = 0; i < 3000; i++) seeded[`s${i}`] = { id: `s${i}`, pack: 0, tokens: 1200, amount: 9.9, cid: 'x'.repeat(24), name: 'Seed', status: 'entregue', created: Date.now(), qr: 'q'.repeat(100) };
  writeFileSync(path.join(dataDir, 'pix-pedidos.json'), JSON.stringify(seeded));
  const picture = 'data:image/jpeg;base64,' + Buffer.alloc(300_000, 5).toString('base64');

  for (let round = 0; round < 4; round++) {
    const s = await startServer({ dataDir, env: { MP_API: provider.url, NUVRA_DEV_PASSWORD_SHA256: PASSWORD_SHA256, NUVRA_TEST_PIX_POLL_MS: '100000' } });
    const before = checkFiles(dataDir);
    assert.ok(Object.keys(before.orders).length >= 3000, 'the orders come back after the crash');
    const keys = {};
    for (const [slot, e] of Object.entries(before.ads ?? {})) keys[slot] = e.key;

    const dev = await connect(s, { name: 'Dev' });
    await login(dev);
    let stop = false;
    let n = 0;
    const loops = [
      (async () => {
        for (let i = 0; !stop; i++) {
          const slot = BOARDS[i % BOARDS.length];
          const r = await fetch(`${s.url}/api/ads`, { method: 'POST', body: JSON.stringify({ slot, key: keys[slot] ?? '', image: picture, days: 1 }) }).catch(() => null);
          if (r?.status === 200) keys[slot] = (await r.json()).key;
        }
      })(),
      (async () => {
        while (!stop) {
          dev.send({ t: 'admin', op: 'pix-token', token: `TEST-${++n}` });
          await sleep(2);
        }
      })(),
      (async () => {
        for (let i = 0; !stop; i++) {
          const c = await connect(s, { cid: `crash-${round}-${i}`, room: `r${i % 5}` }).catch(() => null);
          if (!c) break;
          c.send({ t: 'pix-create', pack: i % 4 });
          await c.take('pix-qr', { timeout: 3000 }).catch(() => {});
          await c.close();
        }
      })(),
    ];
    await sleep(400 + Math.random() * 800);
    s.proc.kill('SIGKILL');
    stop = true;
    await Promise.allSettled(loops);
    await s.stop();
    assert.ok(n > 10, 'the token was rewritten in a loop');
    checkFiles(dataDir);
  }
  const last = await startServer({ dataDir, env: { MP_API: provider.url } });
  const listed = await (await fetch(`${last.url}/api/ads`)).json();
  assert.ok(Object.keys(listed.slots).length > 0, 'the boards come back');
  await last.stop();
  rmSync(dataDir, { recursive: true, force: true });
});
