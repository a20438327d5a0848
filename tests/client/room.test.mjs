// The room client's pure parts, run in node with the whole page script booted: address
// forms, the room table, the lobby's and rooms panel's markup decisions, position
// sending cadence and collision.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootApp } from './lib/boot-app.mjs';

const app = bootApp();
const { g, run, sent } = app;

test('wsUrl and httpBase turn every address form into the socket and web bases', () => {
  const cases = [
    ['192.168.0.10', 'ws://192.168.0.10:3000', 'http://192.168.0.10:3000'],
    ['192.168.0.10:3001', 'ws://192.168.0.10:3001', 'http://192.168.0.10:3001'],
    ['10.0.0.2:4000/sala/x', 'ws://10.0.0.2:4000', 'http://10.0.0.2:4000'],
    ['http://10.0.0.2/path', 'ws://10.0.0.2:3000', 'http://10.0.0.2:3000'],
    ['http://10.0.0.2:80', 'ws://10.0.0.2:80', 'http://10.0.0.2:80'],
    ['ws://host.lan:5000/', 'ws://host.lan:5000', 'http://host.lan:5000'],
    ['https://nuvra.example.com/sala', 'wss://nuvra.example.com', 'https://nuvra.example.com'],
    ['wss://nuvra.example.com:8443/x', 'wss://nuvra.example.com:8443', 'https://nuvra.example.com:8443'],
    ['localhost:3002', 'ws://localhost:3002', 'http://localhost:3002'],
    ['meu-pc', 'ws://meu-pc:3000', 'http://meu-pc:3000'],
  ];
  for (const [addr, ws, http] of cases) {
    assert.equal(g.wsUrl(addr), ws, addr);
    assert.equal(g.httpBase(addr), http, addr);
  }
});

test('roomInfo names the fixed rooms and marks any other id as a custom room', () => {
  assert.deepEqual([...g.roomInfo('sala-01')], ['🌃', 'Sala 01', 'Neon City']);
  assert.deepEqual([...g.roomInfo('sala-05')], ['⚽', 'Sala 05', 'Resenha do Fut']);
  assert.deepEqual([...g.roomInfo('sala-06')], ['🌙', 'Sala 06', 'Madrugada']);
  assert.deepEqual([...g.roomInfo('churrasco')], ['✨', 'churrasco', 'sala personalizada']);
  assert.deepEqual([...g.roomInfo('sala-07')], ['✨', 'sala-07', 'sala personalizada']);
});

const people = (n, extra = {}) => Array.from({ length: n }, (_, i) => ({ id: String(i + 1), name: 'p' + (i + 1), muted: false, live: false, ...extra }));

test('a lobby room shows its count, up to six names, live marks, and refuses clicks when full', () => {
  const empty = g.lobbyRoomHtml({ id: 'sala-02', people: [] }, '');
  assert.match(empty, /class="lbCount">vazia</);
  assert.match(empty, /ninguém ainda — seja o primeiro!/);
  assert.match(empty, /Entrar →/);
  assert.doesNotMatch(empty, /disabled/);

  const eight = g.lobbyRoomHtml({ id: 'sala-01', people: [...people(7), { id: '9', name: '<b>x</b>', live: true }] }, 'sala-01');
  assert.match(eight, /class="lbCount on">8 online</);
  assert.equal((eight.match(/<span[^>]*>[^<]*<\/span>/g) || []).filter((s) => !/lbEmoji/.test(s)).length, 6);
  assert.match(eight, /<em>\+2<\/em>/);
  assert.match(eight, /class="lbRoom last"/, 'the saved room is marked');

  const live = g.lobbyRoomHtml({ id: 'x', people: [{ id: '1', name: '<img src=x>', live: true }] }, '');
  assert.match(live, /<span class="live">📺 &lt;img src=x&gt;<\/span>/);
  assert.match(live, /✨/);

  const full = g.lobbyRoomHtml({ id: 'sala-03', people: people(24) }, '');
  assert.match(full, /disabled/);
  assert.match(full, /Sala cheia/);
  assert.doesNotMatch(full, /Entrar →/);
  assert.doesNotMatch(g.lobbyRoomHtml({ id: 'sala-03', people: people(23) }, ''), /disabled|Sala cheia/);

  assert.equal(g.lobbyTotalText([{ id: 'a', people: people(2) }, { id: 'b', people: people(3) }]), '● 5 online agora');
  assert.equal(g.lobbyTotalText([{ id: 'a', people: [] }]), 'ninguém online ainda');
});

test('a rooms-panel entry counts people, marks oneself, muted and live, and the current room', () => {
  const list = [{ id: '7', name: 'Eu', muted: true, live: false }, { id: '8', name: 'Bia & Cia', muted: false, live: true }];
  const cur = g.roomEntryHtml({ id: 'sala-04', people: list }, 'sala-04', '7');
  assert.match(cur, /class="room cur"/);
  assert.match(cur, /2 pessoas/);
  assert.match(cur, /class="pp me">Eu \(você\) 🔇<\/div>/);
  assert.match(cur, /Bia &amp; Cia <span class="liv">AO VIVO<\/span>/);
  assert.match(cur, /● VOCÊ ESTÁ AQUI/);
  const one = g.roomEntryHtml({ id: 'sala-01', people: people(1) }, 'sala-04', '7');
  assert.match(one, /1 pessoa</);
  assert.doesNotMatch(one, /VOCÊ ESTÁ AQUI|cur/);
  assert.match(g.roomEntryHtml({ id: 'sala-02', people: [] }, '', ''), /class="rCount zero">vazia/);
  const many = g.roomEntryHtml({ id: 'sala-02', people: people(11) }, '', '');
  assert.equal((many.match(/class="pp"/g) || []).length, 9, 'eight names and the +3 line');
  assert.match(many, />\+3</);
});

test('positions go out at most every 66 ms while changing and once a second while still', async () => {
  run('me.x = 1; me.z = 2; me.y = 0; me.ry = 0.5; me.moving = false; me.sit = -1;');
  sent.length = 0;
  g.sendMove(true);
  assert.deepEqual(sent.map((m) => m.t), ['move']);
  assert.deepEqual({ ...sent[0] }, { t: 'move', x: 1, y: 0, z: 2, ry: 0.5, moving: false, run: false, sit: -1 });
  g.sendMove(false);
  assert.equal(sent.length, 1, 'unchanged and under a second: nothing');
  run('me.x = 1.23456;');
  g.sendMove(false);
  assert.equal(sent.length, 1, 'changed but under 66 ms: nothing');
  await new Promise((r) => setTimeout(r, 80));
  g.sendMove(false);
  assert.equal(sent.length, 2);
  assert.equal(sent[1].x, 1.235, 'rounded to 3 decimals');
  run('me.x = 1.2349;'); // same at 2 decimals: not a change
  await new Promise((r) => setTimeout(r, 80));
  g.sendMove(false);
  assert.equal(sent.length, 2, 'a jitter below the signature rounding is not a change');
});

test('collide pushes a body out of boxes to 0.3 m, out of the nearest side when inside', () => {
  run('__keep = W.colliders.slice(); W.colliders.length = 0; W.colliders.push({ x0: 0, x1: 2, z0: 0, z1: 1 });');
  const at = (x, z) => [...g.collide(x, z)].map((v) => Math.round(v * 1e6) / 1e6);
  assert.deepEqual(at(-0.1, 0.5), [-0.3, 0.5], 'near the x0 side');
  assert.deepEqual(at(2.5, 0.5), [2.5, 0.5], 'far enough: untouched');
  assert.deepEqual(at(0.2, 0.5), [-0.3, 0.5], 'inside, x0 side nearest');
  assert.deepEqual(at(1.9, 0.4), [2.3, 0.4], 'inside, x1 side nearest');
  assert.deepEqual(at(1.0, 0.9), [1.0, 1.3], 'inside, z1 side nearest');
  assert.deepEqual(at(1.0, 0.5), [1.0, -0.3], 'inside, tie between z0 and z1: z0 first');
  const [cx, cz] = at(2.1, 1.1);
  assert.ok(Math.abs(Math.hypot(cx - 2, cz - 1) - 0.3) < 1e-6, 'corner: pushed radially to 0.3 m');
  run('W.colliders.length = 0; W.colliders.push(...__keep);');
});
