// Developer operations from outside: the login throttle, operations before login, coins with
// their modes and clamping, the "coins-ack" relay, ad removal, the sales summary, the payment
// token with its verification, and the token refused from another computer (network namespaces).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync, execFile } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startServer, waitFor, EXE, ROOT, freePort } from '../lib/server.mjs';
import { fakeProvider, connect, login, adminText, PASSWORD, PASSWORD_SHA256, POSIX_FILES } from './pix-helpers.mjs';

const provider = await fakeProvider();
after(() => provider.close());

async function devServer(t, seedOrders) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'nuvra-dev-'));
  if (seedOrders) writeFileSync(path.join(dataDir, 'pix-pedidos.json'), JSON.stringify(seedOrders));
  const s = await startServer({ dataDir, env: { MP_API: provider.url, NUVRA_DEV_PASSWORD_SHA256: PASSWORD_SHA256 } });
  t.after(async () => {
    await s.stop();
    rmSync(dataDir, { recursive: true, force: true });
  });
  return s;
}

test('login throttle, login first, coins and the coins-ack relay', async (t) => {
  const s = await devServer(t);
  const dev = await connect(s, { name: 'Dev' });
  const ana = await connect(s, { name: 'Ana', room: 'sala-05' });

  for (const op of ['coins', 'pix-status', 'ad-remove', 'pix-token']) {
    dev.send({ t: 'admin', op });
    assert.equal(await adminText(dev, 'admin-err'), 'Faça login no painel primeiro.', op);
  }
  for (let i = 0; i < 5; i++) {
    dev.send({ t: 'admin', op: 'login', pass: 'chute' + i });
    assert.equal(await adminText(dev, 'admin-err'), 'Senha errada.');
  }
  dev.send({ t: 'admin', op: 'login', pass: PASSWORD });
  assert.equal(await adminText(dev, 'admin-err'), 'Muitas tentativas. Espere 1 minuto.');
  // Before any login a coins-ack naming the developer is dropped.
  ana.send({ t: 'coins-ack', to: dev.id, coins: 5, mode: 'add', amount: 5 });
  await dev.none('coins-ack', 300);

  // The throttle belongs to the connection: a new one logs in at once.
  const dev2 = await connect(s, { name: 'Dev' });
  await login(dev2);
  assert.match(s.stderr(), /\[dev\] Dev entrou no painel do desenvolvedor/);

  const cases = [
    ['add', 12.9, 'add', 12],
    ['remove', -5, 'remove', 0],
    ['set', 20_000_000, 'set', 10_000_000],
    ['dobrar', 3, 'query', 3],
  ];
  for (const [mode, amount, sentMode, sent] of cases) {
    dev2.send({ t: 'admin', op: 'coins', target: ana.id, mode, amount });
    const c = await ana.take('coins');
    assert.deepEqual(c, { t: 'coins', mode: sentMode, amount: sent, by: 'Dev', from: dev2.id });
    ana.send({ t: 'coins-ack', to: c.from, coins: 1000.9, mode: c.mode, amount: c.amount });
    assert.deepEqual(await dev2.take('coins-ack'), { t: 'coins-ack', id: ana.id, name: 'Ana', coins: 1000, mode: sentMode, amount: sent });
  }
  const log = s.stderr();
  assert.match(log, /\[dev\] Dev: add 12 tokens para Ana/);
  assert.match(log, /\[dev\] Dev: set 10000000 tokens para Ana/);
  assert.doesNotMatch(log, /query 3 tokens/);
  // A coins-ack naming someone who is not logged in is dropped.
  ana.send({ t: 'coins-ack', to: dev.id, coins: 1, mode: 'add', amount: 1 });
  await dev.none('coins-ack', 300);

  dev2.send({ t: 'admin', op: 'coins', target: '9999', mode: 'add', amount: 1 });
  assert.equal(await adminText(dev2, 'admin-err'), 'Essa pessoa não está mais online.');
  await Promise.all([dev.close(), dev2.close(), ana.close()]);
});

test('ad removal, sales summary and the payment token', async (t) => {
  const now = Date.now();
  const order = (id, status, amount) => ({ id, pack: 0, tokens: 1, amount, cid: 'c', name: 'n', status, created: now, qr: '' });
  const s = await devServer(t, {
    a: order('a', 'pago', 9.9),
    b: order('b', 'entregue', 19.9),
    c: order('c', 'entregue', 49.9),
    d: order('d', 'pendente', 99.9),
    e: order('e', 'expirado', 99.9),
  });
  const dev = await connect(s, { name: 'Dev' });
  const other = await connect(s, { name: 'Zé', room: 'outra' });
  await login(dev);

  const image = 'data:image/png;base64,' + Buffer.from([1, 2, 3]).toString('base64');
  const rent = await fetch(`${s.url}/api/ads`, { method: 'POST', body: JSON.stringify({ slot: 'entrada', image, days: 1 }) });
  assert.equal(rent.status, 200);
  await other.take('ads');
  const file = JSON.parse(readFileSync(path.join(s.dataDir, 'anuncios', 'ads.json'), 'utf8')).entrada.file;
  dev.send({ t: 'admin', op: 'ad-remove', slot: 'cine1' }); // free: no message at all
  await other.none('ads', 300);
  await dev.none('admin-info', 10);
  dev.send({ t: 'admin', op: 'ad-remove', slot: 'entrada' });
  assert.equal(await adminText(dev, 'admin-info'), 'Anúncio removido.');
  await other.take('ads');
  assert.equal(other.raw.filter((m) => m === '{"t":"ads"}').length, 2);
  assert.ok(!existsSync(path.join(s.dataDir, 'anuncios', file)));
  assert.deepEqual((await (await fetch(`${s.url}/api/ads`)).json()).slots, {});
  assert.match(s.stderr(), /\[dev\] Dev removeu o anúncio entrada/);

  dev.send({ t: 'admin', op: 'pix-status' });
  assert.deepEqual(await dev.take('admin-pix'), { t: 'admin-pix', on: false, paid: 3, pending: 1, total: 79.7 });

  dev.send({ t: 'admin', op: 'pix-token', token: 'sk_live_123' });
  assert.equal(await adminText(dev, 'admin-err'), 'Esse não parece um Access Token do Mercado Pago (começa com APP_USR-).');
  assert.ok(!existsSync(path.join(s.dataDir, 'pagamento.json')));

  const TOKEN = 'APP_USR-5555-segredo';
  provider.requests.length = 0;
  provider.handler = (r) =>
    r.path === '/users/me' && r.headers.authorization === `Bearer ${TOKEN}` ? { status: 200, body: { id: 1, nickname: 'LOJA_DO_HOST' } } : { status: 401, body: {} };
  dev.send({ t: 'admin', op: 'pix-token', token: `  ${TOKEN} `, email: ' dono@exemplo.com ' });
  assert.equal(await adminText(dev, 'admin-info'), '✅ Pix automático LIGADO na conta LOJA_DO_HOST. Os pagamentos já liberam tokens sozinhos.');
  assert.equal(provider.requests.length, 1);
  assert.equal(provider.requests[0].method, 'GET');
  const cfgPath = path.join(s.dataDir, 'pagamento.json');
  assert.equal(readFileSync(cfgPath, 'utf8').trimEnd(), `{\n "mercadopago_token": "${TOKEN}",\n "email_comprador": "dono@exemplo.com"\n}`);
  if (POSIX_FILES) assert.equal(statSync(cfgPath).mode & 0o777, 0o600);
  dev.send({ t: 'admin', op: 'pix-status' });
  assert.equal((await dev.take('admin-pix')).on, true);

  provider.handler = () => ({ status: 401, body: { message: 'invalid token' } });
  dev.send({ t: 'admin', op: 'pix-token', token: 'TEST-1' });
  assert.equal(await adminText(dev, 'admin-info'), 'Token salvo, mas o Mercado Pago disse que ele é inválido. Confira se copiou o Access Token de PRODUÇÃO.');
  provider.handler = () => 'drop';
  dev.send({ t: 'admin', op: 'pix-token', token: 'TEST-2' });
  assert.equal(await adminText(dev, 'admin-info'), 'Token salvo, mas não consegui falar com o Mercado Pago agora (internet?).');
  dev.send({ t: 'admin', op: 'pix-token', token: '' });
  assert.equal(await adminText(dev, 'admin-info'), 'Pix automático DESLIGADO.');
  assert.deepEqual(JSON.parse(readFileSync(cfgPath, 'utf8')), { mercadopago_token: '', email_comprador: 'dono@exemplo.com' });
  for (const secret of [TOKEN, 'TEST-1', 'TEST-2']) {
    assert.ok(!s.stderr().includes(secret), 'tokens are never logged');
    assert.ok(!dev.raw.some((m) => m.includes(secret)) && !other.raw.some((m) => m.includes(secret)), 'nor sent to a client');
  }
  await Promise.all([dev.close(), other.close()]);
});

function canUseNetns() {
  if (process.getuid?.() !== 0) return false;
  return spawnSync('ip', ['netns', 'list']).status === 0;
}

// Two namespaces joined by a veth pair: the server in A, a developer's client in B.
function netnsPair(t) {
  const id = Math.random().toString(36).slice(2, 7);
  const [A, B] = [`ndA${id}`, `ndB${id}`];
  const ip = (...a) => execFileSync('ip', a);
  ip('netns', 'add', A);
  ip('netns', 'add', B);
  t.after(() => {
    spawnSync('ip', ['netns', 'del', A]);
    spawnSync('ip', ['netns', 'del', B]);
  });
  ip('link', 'add', `da${id}`, 'type', 'veth', 'peer', 'name', `db${id}`);
  ip('link', 'set', `da${id}`, 'netns', A);
  ip('link', 'set', `db${id}`, 'netns', B);
  ip('-n', A, 'addr', 'add', '10.231.9.1/24', 'dev', `da${id}`);
  ip('-n', B, 'addr', 'add', '10.231.9.2/24', 'dev', `db${id}`);
  for (const [ns, dev] of [[A, `da${id}`], [B, `db${id}`]]) {
    ip('-n', ns, 'link', 'set', dev, 'up');
    ip('-n', ns, 'link', 'set', 'lo', 'up');
  }
  return { A, B, serverAddr: '10.231.9.1' };
}

// Runs a developer's session from namespace B and returns the developer messages it got.
function remoteDeveloper(ns, url, ops) {
  const script = `
    import WebSocket from ${JSON.stringify(path.join(ROOT, 'node_modules/ws/wrapper.mjs'))};
    const ws = new WebSocket(${JSON.stringify(url)});
    const got = [];
    const send = (m) => ws.send(JSON.stringify(m));
    ws.on('open', () => send({ t: 'hello', name: 'Amigo', room: 'sala-01', cid: '' }));
    ws.on('message', (d) => {
      const m = JSON.parse(d);
      if (m.t === 'welcome') {
        send({ t: 'admin', op: 'login', pass: ${JSON.stringify(PASSWORD)} });
        for (const op of ${JSON.stringify(ops)}) send({ t: 'admin', ...op });
      }
      if (m.t.startsWith('admin')) got.push(m);
      if (got.length === ${ops.length + 1}) { console.log(JSON.stringify(got)); process.exit(0); }
    });
    setTimeout(() => { console.log(JSON.stringify(got)); process.exit(1); }, 8000);`;
  return new Promise((resolve) => {
    execFile('ip', ['netns', 'exec', ns, process.execPath, '--input-type=module', '-e', script], (err, stdout) => resolve(JSON.parse(stdout || '[]')));
  });
}

for (const official of [false, true]) {
  test(`the payment token from another computer${official ? ' on the official server' : ''}`, { skip: !canUseNetns() && 'needs root and iproute2 for network namespaces' }, async (t) => {
    const { A, B, serverAddr } = netnsPair(t);
    const dataDir = mkdtempSync(path.join(tmpdir(), 'nuvra-dev-'));
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));
    const port = await freePort(10);
    let out = '';
    const proc = spawn('ip', ['netns', 'exec', A, EXE, '-servidor', '-porta', String(port), ...(official ? ['-oficial'] : [])], {
      env: { ...process.env, DARVO_DATA: dataDir, NUVRA_DEV_PASSWORD_SHA256: PASSWORD_SHA256, MP_API: 'http://127.0.0.1:9' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    proc.stdout.on('data', (d) => (out += d));
    t.after(() => proc.kill('SIGKILL'));
    await waitFor(() => out.includes('Endereços para os amigos:\n'), { what: 'banner' });

    const got = await remoteDeveloper(B, `ws://${serverAddr}:${port}/`, [{ op: 'pix-token', token: '' }, { op: 'pix-status' }]);
    const texts = got.map((m) => m.t + (m.msg ? ': ' + m.msg : ''));
    assert.equal(texts[0], 'admin-ok');
    assert.ok(texts.includes('admin-pix'), 'the summary is readable from anywhere');
    const security =
      'admin-err: Por segurança, o token do Mercado Pago só pode ser salvo no SEU computador: abra a sua própria sala (no seu PC) e configure por lá.';
    if (official) {
      assert.ok(texts.includes('admin-info: Pix automático DESLIGADO.'), texts.join('\n'));
      assert.ok(existsSync(path.join(dataDir, 'pagamento.json')));
    } else {
      assert.ok(texts.includes(security), texts.join('\n'));
      assert.ok(!existsSync(path.join(dataDir, 'pagamento.json')));
    }
  });
}
