// Pix payments from outside, against a fake provider: the charge request and its checks, the
// 3-second rule and re-offers, provider failures, polling to approval, delivery exactly once by
// client id (also to a buyer who comes back after a restart), expiry and 60-day pruning.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, statSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startServer, waitFor } from '../lib/server.mjs';
import { fakeProvider, connect, charge, sleep, POSIX_FILES } from './pix-helpers.mjs';

const MIN = 60_000;
const TOKEN = 'APP_USR-1234-teste';
const provider = await fakeProvider();
after(() => provider.close());

// A server on its own data folder with the token already stored and a fast polling cycle.
async function pixServer(t, { seedOrders, token = TOKEN, dataDir } = {}) {
  const dir = dataDir ?? mkdtempSync(path.join(tmpdir(), 'nuvra-pix-'));
  if (!dataDir) {
    writeFileSync(path.join(dir, 'pagamento.json'), JSON.stringify({ mercadopago_token: token, email_comprador: '' }));
    if (seedOrders) writeFileSync(path.join(dir, 'pix-pedidos.json'), JSON.stringify(seedOrders));
  }
  const s = await startServer({
    dataDir: dir,
    env: { MP_API: provider.url, NUVRA_TEST_PIX_POLL_MS: '150', NUVRA_PAYER_EMAIL: 'comprador@teste.example', TZ: 'UTC' },
  });
  t.after(() => s.stop());
  if (!dataDir) t.after(() => rmSync(dir, { recursive: true, force: true }));
  s.orders = () => JSON.parse(readFileSync(path.join(dir, 'pix-pedidos.json'), 'utf8'));
  return s;
}

function reset(handler) {
  provider.requests.length = 0;
  provider.handler = handler;
}

// Provider whose charges get ids from `ids` and whose payments answer `statusOf(id)`.
function providerWith(statusOf, ids = [111, 222, 333, 444, 555]) {
  let n = 0;
  reset((r) => {
    if (r.method === 'POST' && r.path === '/v1/payments') return { status: 201, body: charge(ids[n++]) };
    if (r.method === 'GET' && r.path.startsWith('/v1/payments/')) {
      const st = statusOf(r.path.slice('/v1/payments/'.length));
      return st === 'error' ? { status: 500, body: { message: 'oops' } } : { status: 200, body: { status: st } };
    }
    return { status: 404, body: {} };
  });
}

test('a charge, its re-offer, approval and delivery to one connection of the buyer', async (t) => {
  const status = {};
  providerWith((id) => status[id] ?? 'pending', [987654321012, 222]);
  const s = await pixServer(t);
  const a = await connect(s, { name: 'Ana', cid: 'c0ffee' });
  const a2 = await connect(s, { name: 'Ana2', cid: 'c0ffee', room: 'sala-02' });
  a.send({ t: 'pix-info' });
  assert.deepEqual(await a.take('pix-info'), { t: 'pix-info', on: true });

  a.send({ t: 'pix-create', pack: 1.7 });
  a.send({ t: 'pix-create', pack: 1.7 }); // within 3 seconds: ignored
  const qr = await a.take('pix-qr');
  const sent = provider.of('POST', '/v1/payments');
  assert.equal(sent.length, 1);
  const req = sent[0];
  assert.equal(req.path, '/v1/payments');
  assert.equal(req.headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(req.headers['content-type'], 'application/json');
  assert.match(req.headers['x-idempotency-key'], /^[0-9a-f]{32}$/);
  assert.deepEqual(Object.keys(req.body), ['transaction_amount', 'description', 'payment_method_id', 'payer', 'date_of_expiration', 'external_reference']);
  assert.equal(req.body.transaction_amount, 19.9);
  assert.equal(req.body.description, 'Nuvra - 2800 tokens');
  assert.equal(req.body.payment_method_id, 'pix');
  assert.deepEqual(req.body.payer, { email: 'comprador@teste.example', first_name: 'Ana' });
  assert.match(req.body.external_reference, /^nuvra-c0ffee-[0-9a-f]{8}$/);
  assert.match(req.body.date_of_expiration, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$/);
  const expiresAt = Date.parse(req.body.date_of_expiration);
  assert.ok(Math.abs(expiresAt - (Date.now() + 30 * MIN)) < 10_000);

  assert.equal(qr.id, '987654321012');
  assert.equal(qr.qr, '000201PIX-987654321012');
  assert.equal(qr.img, 'iVBORw0KGgo=');
  assert.equal(qr.amount, 19.9);
  assert.equal(qr.tokens, 2800);
  const stored = s.orders()['987654321012'];
  assert.equal(qr.expires, stored.created + 1_800_000);
  assert.deepEqual(stored, { id: '987654321012', pack: 1, tokens: 2800, amount: 19.9, cid: 'c0ffee', name: 'Ana', status: 'pendente', created: stored.created, qr: qr.qr });
  if (POSIX_FILES) assert.equal(statSync(path.join(s.dataDir, 'pix-pedidos.json')).mode & 0o777, 0o600);
  await a.none('pix-qr', 300);
  assert.match(s.stderr(), /\[pix\] cobrança 987654321012 criada: Ana, R\$ 19\.90 \(2800 tokens\)/);

  // Three seconds later the same pack is offered again; another pack is a new charge.
  await sleep(3100);
  a.send({ t: 'pix-create', pack: 1 });
  assert.deepEqual(await a.take('pix-qr'), qr);
  assert.equal(provider.of('POST', '/v1/payments').length, 1);
  await sleep(3100);
  a.send({ t: 'pix-create', pack: 2 });
  const other = await a.take('pix-qr');
  assert.equal(other.id, '222');
  assert.equal(other.tokens, 8000);

  // The poller asks about pending charges; approval delivers to exactly one connection.
  await waitFor(() => provider.of('GET', '/v1/payments/987654321012').length >= 2, { what: 'polling' });
  const poll = provider.of('GET', '/v1/payments/987654321012')[0];
  assert.equal(poll.headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(poll.headers['x-idempotency-key'], undefined);
  status['987654321012'] = 'approved';
  const coins = await a.take('coins');
  assert.deepEqual(coins, { t: 'coins', mode: 'add', amount: 2800, by: 'Loja de Tokens', from: '', shop: true });
  assert.deepEqual(await a.take('pix-ok'), { t: 'pix-ok', id: '987654321012', tokens: 2800 });
  const coinsAt = a.msgs.findIndex((m) => m.t === 'coins');
  assert.equal(a.msgs[coinsAt + 1].t, 'pix-ok', '"pix-ok" right after "coins"');
  await a2.none('coins', 600);
  assert.equal(s.orders()['987654321012'].status, 'entregue');
  assert.match(s.stderr(), /\[pix\] PAGO: 987654321012 \(Ana\) \+2800 tokens/);
  const asked = provider.of('GET', '/v1/payments/987654321012').length;
  await sleep(600);
  assert.equal(provider.of('GET', '/v1/payments/987654321012').length, asked, 'a settled order is not polled again');
  assert.ok(!s.stderr().includes(TOKEN), 'the token is never logged');
  assert.ok(!a.raw.some((m) => m.includes(TOKEN)), 'the token never reaches a client');
  await a.close();
  await a2.close();
});

test('refusals and provider failures', async (t) => {
  const s = await pixServer(t);
  const p = await connect(s, { name: 'Bia', cid: 'b1a' });
  const errOf = async (pack) => {
    p.send({ t: 'pix-create', pack });
    const m = (await p.take('pix-err')).msg;
    await sleep(3050); // the next request must be past the 3-second rule
    return m;
  };
  reset(() => ({ status: 201, body: charge(1) }));
  assert.equal(await errOf(4), 'Pacote inválido.');
  assert.equal(await errOf(-1), 'Pacote inválido.');
  assert.equal(provider.requests.length, 0);

  const cases = [
    [() => 'drop', 'Não consegui falar com o Mercado Pago. Confira a internet e tente de novo.'],
    [() => ({ status: 400, body: { message: 'payer.email must be a valid email' } }), 'O Mercado Pago recusou a cobrança agora. Tente de novo em instantes.'],
    [() => ({ status: 200, body: 'isto não é JSON' }), 'O Mercado Pago recusou a cobrança agora. Tente de novo em instantes.'],
    [() => ({ status: 201, body: { id: 5 } }), 'O Mercado Pago recusou a cobrança agora. Tente de novo em instantes.'],
  ];
  for (const [handler, msg] of cases) {
    reset(handler);
    assert.equal(await errOf(0), msg);
    assert.equal(provider.requests.length, 1);
  }
  assert.match(s.stderr(), /\[pix\] erro ao criar cobrança \(400\): payer\.email must be a valid email/);
  assert.ok(!existsSync(path.join(s.dataDir, 'pix-pedidos.json')), 'no order without a charge');

  const old = await connect(s, { name: 'Velho' }); // a client without a client id
  old.send({ t: 'pix-create', pack: 0 });
  assert.equal((await old.take('pix-err')).msg, 'Atualize o app para comprar.');
  await old.close();
  await p.close();

  const off = await pixServer(t, { token: '' });
  const q = await connect(off, { cid: 'abc' });
  q.send({ t: 'pix-info' });
  assert.equal((await q.take('pix-info')).on, false);
  q.send({ t: 'pix-create', pack: 0 });
  assert.equal((await q.take('pix-err')).msg, 'O pagamento automático ainda não foi ativado nesta sala.');
  await q.close();
});

test('a buyer who comes back after a restart gets the coins once; expiry and pruning', async (t) => {
  const now = Date.now();
  const order = (id, status, created, cid = 'volta') => ({ id, pack: 0, tokens: 1200, amount: 9.9, cid, name: 'Caio', status, created, qr: `qr-${id}` });
  const seeded = {
    recent: order('recent', 'pendente', now - MIN),
    kept: order('kept', 'pendente', now - MIN), // loaded from the file: never offered again
    stale: order('stale', 'pendente', now - 36 * MIN),
    flaky: order('flaky', 'pendente', now - 2 * MIN, 'outro'),
    ancient: order('ancient', 'pago', now - 61 * 24 * 60 * MIN, 'outro'),
  };
  let flakyAsks = 0;
  providerWith((id) => {
    if (id === 'recent') return 'approved';
    if (id === 'flaky') return ++flakyAsks <= 2 ? 'error' : 'rejected';
    return 'pending';
  }, [777]);
  const s = await pixServer(t, { seedOrders: seeded });

  await waitFor(() => s.orders().recent?.status === 'pago', { what: 'approval while the buyer is away' });
  await waitFor(() => s.orders().flaky?.status === 'expirado', { what: 'refusal after provider errors' });
  assert.ok(flakyAsks >= 3, 'a failing poll is asked again next cycle');
  const files = s.orders();
  assert.equal(files.stale.status, 'expirado');
  assert.equal(provider.of('GET', '/v1/payments/stale').length, 0, 'past 35 minutes no request is made');
  assert.equal(files.ancient, undefined, 'orders are forgotten 60 days after creation');

  // Restart on the same folder; the buyer comes back in another room with two connections.
  await s.stop();
  const again = await pixServer(t, { dataDir: s.dataDir });
  const first = await connect(again, { name: 'Caio', cid: 'volta', room: 'sala-03' });
  const second = await connect(again, { name: 'Caio', cid: 'volta', room: 'sala-04' });
  assert.deepEqual(await first.take('coins'), { t: 'coins', mode: 'add', amount: 1200, by: 'Loja de Tokens', from: '', shop: true });
  assert.deepEqual(await first.take('pix-ok'), { t: 'pix-ok', id: 'recent', tokens: 1200 });
  const coinsAt = first.msgs.findIndex((m) => m.t === 'coins');
  assert.ok(coinsAt > first.msgs.findIndex((m) => m.t === 'welcome'), 'delivered right after joining');
  await second.none('coins', 600);
  await first.none('coins', 10);
  assert.equal(again.orders().recent.status, 'entregue');

  // A pending order loaded from the file has no QR picture: the same pack makes a new charge.
  const before = provider.of('POST', '/v1/payments').length;
  first.send({ t: 'pix-create', pack: 0 });
  assert.equal((await first.take('pix-qr')).id, '777');
  assert.equal(provider.of('POST', '/v1/payments').length, before + 1);
  await first.close();
  await second.close();
  rmSync(s.dataDir, { recursive: true, force: true });
});
