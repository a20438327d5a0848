// "/api/ice": public STUN servers, and TURN with time-limited HMAC-SHA1 credentials.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import crypto from 'node:crypto';
import { startServer } from '../lib/server.mjs';

const servers = [];
after(async () => {
  for (const s of servers) await s.stop();
});

async function start(env, args) {
  const s = await startServer({ env, args });
  servers.push(s);
  return s;
}

// GET with a chosen Host header (fetch will not send one).
function get(srv, host) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: srv.port, path: '/api/ice', headers: host ? { Host: host } : {} }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, json: JSON.parse(body) }));
    });
    req.on('error', reject);
    req.end();
  });
}

const nowS = () => Math.floor(Date.now() / 1000);

test('without a secret: one entry with the STUN list, no credentials', async () => {
  const plain = await start({ NUVRA_TURN_SECRET: '' });
  const r = await get(plain, 'example.com:3000');
  assert.equal(r.status, 200);
  assert.equal(r.headers['access-control-allow-origin'], '*');
  assert.equal(r.headers['cache-control'], 'no-store');
  assert.equal(r.json.iceServers.length, 1);
  const [stun] = r.json.iceServers;
  assert.deepEqual(Object.keys(stun), ['urls']);
  assert.equal(stun.urls.length, 2);
  for (const u of stun.urls) assert.match(u, /^stun:[^:]+:\d+$/);

  const custom = await start({ NUVRA_TURN_SECRET: '', NUVRA_STUN_URLS: ' stun:a.example:1 ,stun:b.example:2,, ' });
  assert.deepEqual((await get(custom)).json, { iceServers: [{ urls: ['stun:a.example:1', 'stun:b.example:2'] }] });
});

test('with a secret: the TURN entry first, on the host the client used, port 3478, checkable credentials', async () => {
  const secret = 'segredo-compartilhado';
  const turn = await start({ NUVRA_TURN_SECRET: secret });
  const hosts = [
    ['example.com:3000', 'example.com'],
    ['example.com', 'example.com'],
    ['[::1]:3000', '::1'],
    ['[fe80::1]', 'fe80::1'],
    ['192.168.0.7:3001', '192.168.0.7'],
  ];
  for (const [header, host] of hosts) {
    const before = nowS();
    const r = await get(turn, header);
    const after = nowS();
    const [t, stun] = r.json.iceServers;
    assert.equal(r.json.iceServers.length, 2);
    assert.deepEqual(t.urls, [`stun:${host}:3478`, `turn:${host}:3478?transport=udp`, `turn:${host}:3478?transport=tcp`], header);
    const m = /^(\d+):nuvra$/.exec(t.username);
    assert.ok(m, t.username);
    const expiry = Number(m[1]);
    assert.ok(expiry >= before + 43200 && expiry <= after + 43200, `${expiry} vs ${before}`);
    const want = crypto.createHmac('sha1', secret).update(t.username).digest('base64');
    assert.equal(t.credential, want);
    assert.equal(t.credential.length, 28);
    assert.deepEqual(Object.keys(stun), ['urls']);
  }
  // A second later: a newer user name and a different credential.
  const a = (await get(turn, 'x:1')).json.iceServers[0];
  await new Promise((r) => setTimeout(r, 1100));
  const b = (await get(turn, 'x:1')).json.iceServers[0];
  assert.ok(Number(b.username.split(':')[0]) > Number(a.username.split(':')[0]));
  assert.notEqual(a.credential, b.credential);
});

test('the -turn-secret option replaces the environment', async () => {
  const srv = await start({ NUVRA_TURN_SECRET: 'do-ambiente' }, ['-turn-secret', 'da-opcao']);
  const [t] = (await get(srv, 'h:1')).json.iceServers;
  assert.equal(t.credential, crypto.createHmac('sha1', 'da-opcao').update(t.username).digest('base64'));
});
