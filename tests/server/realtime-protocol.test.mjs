// The realtime message table against the real executable: hello and the welcome, every relayed
// message, signals, screen claims, switches, leaves, ordering, malformed input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { Client, sleep } from './realtime-helpers.mjs';

let srv;
const clients = [];
let roomSeq = 0;
const freshRoom = () => `t${process.pid}-${++roomSeq}`;

async function join(hello) {
  const c = await Client.join(srv, hello);
  clients.push(c);
  return c;
}

before(async () => {
  srv = await startServer();
});
after(async () => {
  for (const c of clients) c.ws.terminate();
  await srv?.stop();
});

test('hello: ids count up, the welcome lists the others, the others get "join"', async () => {
  const room = freshRoom();
  const a = await join({ name: 'Ana', room, x: 1.5, z: -2, look: { skin: '#fff' }, cid: 'c'.repeat(50) });
  const b = await join({ name: 'Bia', room });
  assert.equal(Number(b.id), Number(a.id) + 1);
  assert.match(a.id, /^\d+$/);
  assert.deepEqual(a.welcome.users, []);
  assert.equal(a.welcome.room, room);
  assert.deepEqual(a.welcome.screens, {});
  assert.deepEqual(b.welcome.users, [
    { id: a.id, name: 'Ana', look: { skin: '#fff' }, x: 1.5, y: 0, z: -2, ry: 0, muted: false, cam: false, sit: -1 },
  ]);
  // The welcome's room list already counts the receiver.
  const listed = b.welcome.rooms.find((r) => r.id === room);
  assert.deepEqual(listed.people.map((p) => p.id), [a.id, b.id]);
  const j = await a.next('join');
  assert.deepEqual(j.user, { id: b.id, name: 'Bia', look: {}, x: 0, y: 0, z: 0, ry: 0, muted: false, cam: false, sit: -1 });
  assert.equal(a.welcome.rooms.length >= 6, true);
});

test('hello: names are trimmed, cut to 20 characters, "Visitante" when empty; bad members count as empty', async () => {
  const room = freshRoom();
  const cases = [
    [{ name: '   ' }, 'Visitante'],
    [{}, 'Visitante'],
    [{ name: 42 }, 'Visitante'],
    [{ name: 'A'.repeat(25) }, 'A'.repeat(20)],
    [{ name: 'ção'.repeat(10) }, 'ção'.repeat(6) + 'çã'],
    [{ name: '  Zé  ' }, 'Zé'],
    [{ name: 'x'.repeat(19) + '     y' }, 'x'.repeat(19)],
  ];
  const watcher = await join({ name: 'W', room });
  for (const [hello, name] of cases) {
    const c = await Client.open(srv);
    clients.push(c);
    c.send({ t: 'hello', room, ...hello, look: 'not an object', x: 'nope' });
    const j = await watcher.next('join');
    assert.equal(j.user.name, name, JSON.stringify(hello));
    assert.deepEqual(j.user.look, {});
    assert.equal(j.user.x, 0);
    c.ws.terminate();
  }
});

test('move: relayed to the others with seat rules; numbers and booleans read leniently', async () => {
  const room = freshRoom();
  const a = await join({ room });
  const b = await join({ room });
  const c = await join({ room });
  const cases = [
    [{ x: 1.25, y: 2, z: -3.5, ry: 0.5, sit: 3, moving: true, run: true }, { x: 1.25, y: 2, z: -3.5, ry: 0.5, sit: 3, moving: true, run: true }],
    [{ x: 1, sit: 2.5 }, { x: 1, y: 0, z: 0, ry: 0, sit: -1, moving: false, run: false }],
    [{ sit: '3', moving: 'yes', run: 1 }, { x: 0, y: 0, z: 0, ry: 0, sit: -1, moving: false, run: false }],
    [{ sit: -7, x: '5', y: null, z: [1], ry: {} }, { x: 0, y: 0, z: 0, ry: 0, sit: -7, moving: false, run: false }],
    [{ sit: 1e300 }, { x: 0, y: 0, z: 0, ry: 0, sit: -1, moving: false, run: false }],
    [{ sit: 9007199254740993 }, { x: 0, y: 0, z: 0, ry: 0, sit: 9007199254740992, moving: false, run: false }],
    [{ sit: 3.0 }, { x: 0, y: 0, z: 0, ry: 0, sit: 3, moving: false, run: false }],
    [{ x: -0.001, z: 123456.789 }, { x: -0.001, y: 0, z: 123456.789, ry: 0, sit: -1, moving: false, run: false }],
  ];
  for (const [sent, want] of cases) {
    a.send({ t: 'move', ...sent });
    for (const other of [b, c]) {
      const m = await other.next('move');
      assert.deepEqual(m, { t: 'move', id: a.id, ...want }, JSON.stringify(sent));
    }
  }
  await a.sync();
  assert.deepEqual(a.since(a.cursor), [], 'the sender gets no echo');
  // The stored position is what a newcomer sees.
  const d = await join({ room });
  const rec = d.welcome.users.find((u) => u.id === a.id);
  assert.deepEqual([rec.x, rec.z, rec.sit], [-0.001, 123456.789, -1]);
});

test('state, look: relayed to the others; state shows in the room list; a non-object look keeps the old one', async () => {
  const room = freshRoom();
  const a = await join({ room, look: { hair: 'a' } });
  const b = await join({ room });
  a.send({ t: 'state', muted: true, cam: 'yes' });
  assert.deepEqual(await b.next('state'), { t: 'state', id: a.id, muted: true, cam: false });
  const rooms = await b.next((m) => m.t === 'rooms' && m.rooms.find((r) => r.id === room)?.people.some((p) => p.id === a.id && p.muted));
  assert.ok(rooms);
  a.send({ t: 'look', look: { hair: 'b', top: 'x' } });
  assert.deepEqual(await b.next('look'), { t: 'look', id: a.id, look: { hair: 'b', top: 'x' } });
  a.send({ t: 'look', look: [1, 2] });
  assert.deepEqual(await b.next('look'), { t: 'look', id: a.id, look: { hair: 'b', top: 'x' } });
  a.send({ t: 'look' });
  assert.deepEqual(await b.next('look'), { t: 'look', id: a.id, look: { hair: 'b', top: 'x' } });
  await a.sync();
  assert.deepEqual(a.since(a.cursor).filter((m) => m.t === 'state' || m.t === 'look'), []);
});

test('chat and emote: to everyone in the room with the sender, trimmed and cut by code points', async () => {
  const room = freshRoom();
  const a = await join({ room, name: 'Ana' });
  const b = await join({ room });
  const other = await join({ room: freshRoom() });
  const chats = [
    ['  olá, mundo  ', 'olá, mundo'],
    ['x'.repeat(400), 'x'.repeat(300)],
    ['é'.repeat(400), 'é'.repeat(300)],
    ['😀'.repeat(301), '😀'.repeat(300)],
    ['<b>&', '<b>&'],
  ];
  for (const [text, want] of chats) {
    a.send({ t: 'chat', text });
    for (const c of [a, b]) assert.deepEqual(await c.next('chat'), { t: 'chat', id: a.id, name: 'Ana', text: want });
  }
  for (const text of ['   ', '', 5, null]) a.send({ t: 'chat', text });
  const emotes = [
    ['wave', 'wave'],
    ['dançar-muito-mais', 'dançar-mui'],
    ['', ''],
    [7, ''],
  ];
  for (const [e, want] of emotes) {
    a.send({ t: 'emote', e });
    for (const c of [a, b]) assert.deepEqual(await c.next('emote'), { t: 'emote', id: a.id, e: want });
  }
  // The blank chats before the emotes were not relayed: the next message after the last chat is the emote.
  const afterChat = b.msgs.slice(b.msgs.findLastIndex((m) => m.t === 'chat') + 1).filter((m) => m.t !== 'rooms');
  assert.equal(afterChat[0].t, 'emote');
  await other.sync();
  assert.deepEqual(other.since(other.cursor), []);
});

test('signal: to one person in the same room, by text or number id; data as received', async () => {
  const room = freshRoom();
  const a = await join({ room });
  const b = await join({ room });
  const c = await join({ room });
  const away = await join({ room: freshRoom() });
  const data = { sdp: 'v=0\r\n<x>', list: [1, 2.5, null, true], nested: { 'ü': 'é' } };
  a.send({ t: 'signal', to: b.id, data });
  assert.deepEqual(await b.next('signal'), { t: 'signal', from: a.id, data });
  a.send({ t: 'signal', to: Number(c.id), data: 'plain' });
  assert.deepEqual(await c.next('signal'), { t: 'signal', from: a.id, data: 'plain' });
  a.send({ t: 'signal', to: Number(c.id) + 0.9 });
  assert.deepEqual(await c.next('signal'), { t: 'signal', from: a.id, data: null });
  a.send({ t: 'signal', to: away.id, data: 1 });
  a.send({ t: 'signal', to: '9999', data: 1 });
  a.send({ t: 'signal', data: 1 });
  await Promise.all([a.sync(), b.sync(), away.sync()]);
  for (const x of [a, b, away]) assert.deepEqual(x.since(x.cursor).filter((m) => m.t === 'signal'), []);
  assert.deepEqual(c.since(c.cursor).filter((m) => m.t === 'signal'), []);
});

test('screens: claims, the busy error, one screen per person, stop, live in the room list', async () => {
  const room = freshRoom();
  const a = await join({ room });
  const b = await join({ room });
  a.send({ t: 'screen-start', screen: 'cinema', streamId: 's'.repeat(120), label: 'L'.repeat(70) });
  for (const c of [a, b]) {
    assert.deepEqual(await c.next('screen'), {
      t: 'screen',
      screen: 'cinema',
      info: { owner: a.id, streamId: 's'.repeat(100), label: 'L'.repeat(60) },
    });
  }
  const live = await b.next((m) => m.t === 'rooms' && m.rooms.find((r) => r.id === room).people.find((p) => p.id === a.id).live);
  assert.equal(live.rooms.find((r) => r.id === room).people.find((p) => p.id === b.id).live, false);

  b.send({ t: 'screen-start', screen: 'cinema', streamId: 'b' });
  assert.deepEqual(await b.next('error'), { t: 'error', msg: 'Essa tela já está sendo usada por outra pessoa.' });
  // Relabelling one's own screen replaces the claim.
  a.send({ t: 'screen-start', screen: 'cinema', streamId: 's2', label: 'novo' });
  assert.deepEqual((await b.next('screen')).info, { owner: a.id, streamId: 's2', label: 'novo' });
  // A second screen releases the first before the new claim is announced.
  a.send({ t: 'screen-start', screen: 'tv-1', streamId: 's3' });
  assert.deepEqual(await b.next('screen'), { t: 'screen', screen: 'cinema', info: null });
  assert.deepEqual(await b.next('screen'), { t: 'screen', screen: 'tv-1', info: { owner: a.id, streamId: 's3', label: '' } });
  // Empty screen ids and stops by someone else do nothing; the owner's stop clears.
  a.send({ t: 'screen-start', screen: '', streamId: 'x' });
  b.send({ t: 'screen-stop', screen: 'tv-1' });
  await b.sync();
  assert.deepEqual(b.since(b.cursor).filter((m) => m.t === 'screen'), []);
  a.send({ t: 'screen-stop', screen: 'tv-1' });
  assert.deepEqual(await b.next('screen'), { t: 'screen', screen: 'tv-1', info: null });
  // A newcomer's welcome carries the screen table.
  b.send({ t: 'screen-start', screen: 'x'.repeat(30), streamId: 'q' });
  await b.next('screen');
  const c = await join({ room });
  assert.deepEqual(c.welcome.screens, { ['x'.repeat(20)]: { owner: b.id, streamId: 'q', label: '' } });
});

test('disconnect: "leave" with "to" null, then the screen released; the person leaves the room list', async () => {
  const room = freshRoom();
  const a = await join({ room });
  const b = await join({ room });
  a.send({ t: 'screen-start', screen: 'tv-2', streamId: 's' });
  await b.next('screen');
  await a.close();
  const leave = await b.next('leave');
  assert.deepEqual(leave, { t: 'leave', id: a.id, to: null });
  assert.ok(Object.hasOwn(leave, 'to'));
  assert.deepEqual(await b.next('screen'), { t: 'screen', screen: 'tv-2', info: null });
  const idx = b.msgs.indexOf(leave);
  assert.equal(b.msgs.slice(idx + 1).filter((m) => m.t !== 'rooms')[0].t, 'screen');
  await b.next((m) => m.t === 'rooms' && m.rooms.find((r) => r.id === room).people.every((p) => p.id !== a.id));
  const list = await (await fetch(srv.url + '/api/rooms')).json();
  assert.deepEqual(list.rooms.find((r) => r.id === room).people.map((p) => p.id), [b.id]);
  assert.match(srv.stderr(), new RegExp(`\\[${room}\\] saiu: P \\(1 na sala\\)`));
  assert.match(srv.stderr(), new RegExp(`\\[${room}\\] entrou: P \\(2 na sala\\)`));
});

test('switch: leave with "to" and released screens before the welcome; same room does nothing', async () => {
  const from = freshRoom();
  const to = freshRoom();
  const a = await join({ room: from, name: 'Ana' });
  const stay = await join({ room: from });
  const there = await join({ room: to });
  a.send({ t: 'screen-start', screen: 'tv-3', streamId: 's' });
  await stay.next('screen');
  a.send({ t: 'move', x: 7, z: 8, sit: 4 });
  await stay.next('move');
  const mark = a.msgs.length;
  a.send({ t: 'switch', room: from.toUpperCase() + '  ' });
  await a.sync();
  assert.deepEqual(a.since(mark), [], 'switching to the current room does nothing');

  a.send({ t: 'switch', room: `  ${to.toUpperCase()} ` });
  const w = await a.next('welcome');
  assert.equal(w.id, a.id);
  assert.equal(w.room, to);
  assert.deepEqual(w.users.map((u) => u.id), [there.id]);
  assert.deepEqual(a.since(mark).map((m) => m.t), ['welcome'], 'nothing of the old room reaches the mover');
  const mark2 = stay.cursor;
  await stay.next('screen');
  assert.deepEqual(stay.since(mark2), [
    { t: 'leave', id: a.id, to },
    { t: 'screen', screen: 'tv-3', info: null },
  ]);
  const j = await there.next('join');
  assert.deepEqual([j.user.id, j.user.name, j.user.x, j.user.z, j.user.sit], [a.id, 'Ana', 7, 8, -1]);
  // Messages now go to the new room only.
  a.send({ t: 'chat', text: 'oi' });
  await there.next('chat');
  await stay.sync();
  assert.deepEqual(stay.since(stay.cursor).filter((m) => m.t === 'chat'), []);
});

test('custom rooms appear in the room list while someone is in them, after the fixed rooms in byte order', async () => {
  const fixed = ['sala-01', 'sala-02', 'sala-03', 'sala-04', 'sala-05', 'sala-06'];
  const tag = `${process.pid}x${++roomSeq}`;
  const b = await join({ room: `  Zeta ${tag} ` });
  const a = await join({ room: `beta ${tag}` });
  const list = async () => (await (await fetch(srv.url + '/api/rooms')).json()).rooms;
  let ids = (await list()).map((r) => r.id);
  assert.deepEqual(ids.slice(0, 6), fixed);
  const mine = ids.filter((id) => id.endsWith(tag));
  assert.deepEqual(mine, [`beta ${tag}`, `zeta ${tag}`]);
  assert.deepEqual(ids.slice(6), [...ids.slice(6)].sort((x, y) => (Buffer.compare(Buffer.from(x), Buffer.from(y)))));
  await b.close();
  await a.close();
  await sleep(100);
  ids = (await list()).map((r) => r.id);
  assert.deepEqual(ids.filter((id) => id.endsWith(tag)), []);
  assert.deepEqual(ids.slice(0, 6), fixed);
});

test('ordering: "welcome" comes first; the others see "join" before the newcomer\'s moves', async () => {
  const room = freshRoom();
  const a = await join({ room });
  for (let i = 0; i < 5; i++) {
    const c = await Client.open(srv);
    clients.push(c);
    // hello and moves in one burst: the moves are handled only after the join completed.
    c.send({ t: 'hello', room, name: `n${i}` });
    for (let k = 0; k < 3; k++) c.send({ t: 'move', x: k });
    await c.next('welcome');
    assert.equal(c.msgs[0].t, 'welcome');
    const j = await a.next('join');
    const firstMove = await a.next((m) => m.t === 'move' && m.id === j.user.id);
    assert.ok(a.msgs.indexOf(firstMove) > a.msgs.indexOf(j));
    c.ws.terminate();
  }
});

test('malformed and unknown input is skipped without closing the connection', async () => {
  const room = freshRoom();
  const a = await join({ room });
  const b = await join({ room });
  const junk = [
    'not json',
    '{"t":"chat","text":"unterminated',
    '[1,2,3]',
    '"chat"',
    '42',
    'null',
    '{}',
    '{"text":"no type"}',
    '{"t":5,"text":"numeric type"}',
    '{"t":["chat"],"text":"array type"}',
    '{"t":"CHAT","text":"wrong case"}',
    '{"t":"nope"}',
    '{"t":"admin","op":"login","pass":"x"}',
    '{"t":"pix-info"}',
    '{"t":"pix-create","pack":1}',
    '{"t":"coins-ack","to":"1"}',
    '{"t":"hello","name":"again","room":"sala-02"}',
    '{"t":"chat","text":["array"]}',
    '{"t":"screen-start","screen":7}',
  ];
  for (const j of junk) a.send(j);
  a.ws.send(Buffer.from([1, 2, 3]), { binary: true });
  a.send({ t: 'chat', text: 'still here' });
  assert.equal((await b.next('chat')).text, 'still here');
  assert.equal(a.isClosed, false);
  assert.deepEqual(b.since(b.cursor - 1).map((m) => m.t), ['chat'], 'nothing else came of the junk');
  // A room member of the wrong type cleans to "sala-01".
  a.send({ t: 'switch', room: { x: 1 } });
  assert.equal((await a.next('welcome')).room, 'sala-01');
});

test('messages before hello are skipped; a second hello is ignored', async () => {
  const room = freshRoom();
  const watcher = await join({ room });
  const c = await Client.open(srv);
  clients.push(c);
  c.send({ t: 'chat', text: 'early' });
  c.send({ t: 'switch', room });
  c.send({ t: 'move', x: 1 });
  c.send({ t: 'hello', room, name: 'Late' });
  await c.next('welcome');
  c.send({ t: 'hello', room: 'sala-06', name: 'Again' });
  c.id = c.msgs[0].id;
  await c.sync();
  assert.deepEqual(c.msgs.filter((m) => m.t === 'welcome').length, 1);
  assert.deepEqual(watcher.since(watcher.cursor).map((m) => m.t), ['join']);
});
