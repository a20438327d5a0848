// The WebSocket layer on raw sockets: the handshake, bytes behind it, fragments and control
// frames, limits, closes; the full room; a reader that stops; the heartbeat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { startServer, UNDER_WINE } from '../lib/server.mjs';
import { Client, RawClient, clientFrame, handshake, sleep } from './realtime-helpers.mjs';

let srv;
const open = [];
let roomSeq = 0;
const freshRoom = () => `c${process.pid}-${++roomSeq}`;
const track = (c) => (open.push(c), c);
const join = async (hello) => track(await Client.join(srv, hello));
const CLOSE = Buffer.from([0x88, 0x00]);

before(async () => {
  srv = await startServer();
});
after(async () => {
  for (const c of open) (c.ws ? c.ws.terminate() : c.sock.destroy());
  await srv?.stop();
});

const hello = (room, name = 'Raw') => clientFrame(1, JSON.stringify({ t: 'hello', room, name }));

test('handshake: the exact 101 reply on any path; bytes sent right behind the request are read', async () => {
  const key = crypto.randomBytes(16).toString('base64');
  const accept = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  const room = freshRoom();
  for (const [path, upgrade] of [['/', 'websocket'], ['/qualquer/caminho?x=1', 'WebSocket'], ['/app.js', 'WEBSOCKET']]) {
    const req = handshake(key, path).replace('Upgrade: websocket', `Upgrade: ${upgrade}`);
    const c = track(await RawClient.connect(srv, Buffer.concat([Buffer.from(req), hello(room)])));
    await c.until(() => c.messages().some((m) => m.t === 'welcome'));
    assert.equal(
      c.head,
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    assert.equal(c.messages()[0].t, 'welcome');
  }
});

test('handshake without a key: 400 "bad request"', async () => {
  const c = track(await RawClient.connect(srv, 'GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n'));
  await c.ended;
  assert.match(c.head, /^HTTP\/1\.1 400 /);
  assert.equal(c.body.trim(), 'bad request');
});

test('fragments with a ping between them: the pong comes first, then the whole message is handled', async () => {
  const room = freshRoom();
  const c = track(await RawClient.open(srv));
  const text = JSON.stringify({ t: 'hello', room, name: 'Fragmentado' });
  c.sock.write(
    Buffer.concat([
      clientFrame(1, text.slice(0, 10), { fin: false }),
      clientFrame(0, text.slice(10, 20), { fin: false }),
      clientFrame(9, 'ping-1'),
      clientFrame(0, text.slice(20)),
    ]),
  );
  await c.until(() => c.messages().some((m) => m.t === 'welcome'));
  const pong = c.frames.findIndex((f) => f.op === 10);
  assert.ok(pong >= 0);
  assert.equal(c.frames[pong].payload.toString(), 'ping-1');
  assert.ok(pong < c.frames.findIndex((f) => f.op === 1));
  // An unmasked frame and a binary frame in between are fine too.
  const b = await join({ room });
  c.sock.write(Buffer.concat([clientFrame(2, Buffer.from([1, 2, 3])), clientFrame(1, JSON.stringify({ t: 'chat', text: 'sem máscara' }), { mask: false })]));
  assert.equal((await b.next('chat')).text, 'sem máscara');
});

test('frame size: 2 MiB is read; one byte more closes the connection with one close frame', async () => {
  const room = freshRoom();
  const watcher = await join({ room });
  const c = track(await RawClient.open(srv, hello(room)));
  await c.until(() => c.messages().some((m) => m.t === 'welcome'));
  const prefix = '{"t":"chat","text":"';
  const big = prefix + 'y'.repeat(2 * 1024 * 1024 - prefix.length - 2) + '"}';
  assert.equal(Buffer.byteLength(big), 2 * 1024 * 1024);
  c.sock.write(clientFrame(1, big));
  assert.equal((await watcher.next('chat')).text, 'y'.repeat(300));
  // A header announcing 2 MiB + 1 is enough: the payload never comes.
  const head = Buffer.alloc(14);
  head[0] = 0x81;
  head[1] = 0x80 | 127;
  head.writeBigUInt64BE(BigInt(2 * 1024 * 1024 + 1), 2);
  c.sock.write(head);
  await c.ended;
  assert.deepEqual(c.frames.filter((f) => f.op === 8).map((f) => f.raw), [CLOSE]);
  assert.equal(c.frames.at(-1).op, 8, 'nothing after the close frame');
  assert.deepEqual(await watcher.next('leave'), { t: 'leave', id: c.messages()[0].id, to: null });
});

test('a 64-bit length with its top bit set closes the connection', async () => {
  const c = track(await RawClient.open(srv));
  const head = Buffer.from([0x81, 0x80 | 127, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4]);
  c.sock.write(head);
  await c.ended;
  assert.deepEqual(c.frames.map((f) => f.raw), [CLOSE]);
});

test('a close from the client: the room sees the leave, the client gets one close frame', async () => {
  const room = freshRoom();
  const watcher = await join({ room });
  const c = track(await RawClient.open(srv, hello(room)));
  await c.until(() => c.messages().some((m) => m.t === 'welcome'));
  c.sock.write(clientFrame(8, Buffer.from([0x03, 0xe8])));
  await c.ended;
  assert.deepEqual(c.frames.filter((f) => f.op === 8).map((f) => f.raw), [CLOSE]);
  assert.equal((await watcher.next('leave')).id, c.messages()[0].id);
});

test('a full room of 24: the 25th gets the error before the close; ids are used up; a switch into it returns the person', async () => {
  const room = freshRoom();
  const people = [];
  for (let i = 0; i < 24; i++) people.push(await join({ room, name: `p${i}` }));
  const full = people[0].welcome.rooms ? null : null;
  void full;
  const last = Number(people[23].id);
  const c = track(await RawClient.open(srv, hello(room)));
  await c.ended;
  assert.deepEqual(c.messages(), [{ t: 'error', msg: 'Essa sala está cheia (máx. 24).' }]);
  assert.equal(c.frames.at(-1).raw.equals(CLOSE), true, 'the error, then the close frame');
  assert.deepEqual(c.frames.map((f) => f.op), [1, 8]);

  const other = freshRoom();
  const stay = await join({ room: other });
  assert.equal(Number(stay.id), last + 2, 'the refused hello used up an id');
  const mover = await join({ room: other, name: 'Mover' });
  await stay.next('join');
  mover.send({ t: 'switch', room });
  assert.deepEqual(await mover.next('error'), { t: 'error', msg: 'Essa sala está cheia (máx. 24).' });
  const w = await mover.next('welcome');
  assert.equal(w.room, other);
  assert.equal(w.id, mover.id);
  assert.deepEqual(await stay.next('leave'), { t: 'leave', id: mover.id, to: room });
  assert.equal((await stay.next('join')).user.id, mover.id);
  // Nobody in the full room heard of the attempt.
  await people[0].sync();
  assert.deepEqual(people[0].since(people[0].cursor), []);
  const list = await (await fetch(srv.url + '/api/rooms')).json();
  assert.equal(list.rooms.find((r) => r.id === room).people.length, 24);
});

test('a client that stops reading is closed at its queue limit; the others keep receiving', async () => {
  const room = freshRoom();
  const sender = await join({ room, name: 'S' });
  const healthy = await join({ room, name: 'H' });
  const stuck = await join({ room, name: 'X' });
  await sender.next((m) => m.t === 'join' && m.user.id === stuck.id);
  // Count chats instead of keeping them: tens of thousands go by.
  let chats = 0;
  let lastChat = null;
  let left = null;
  healthy.ws.removeAllListeners('message');
  healthy.ws.on('message', (d) => {
    const m = JSON.parse(d.toString());
    if (m.t === 'chat') (chats++, (lastChat = m));
    else if (m.t === 'leave' && m.id === stuck.id) left = m;
    else healthy.msgs.push(m);
  });
  let stuckChats = 0;
  stuck.ws.removeAllListeners('message');
  stuck.ws.on('message', () => stuckChats++);
  stuck.ws._socket.pause();
  const text = 'z'.repeat(300);
  let sent = 0;
  // Batches of chats until the stuck client's queue overflows; the healthy one reads everything.
  // A batch stays well under the queue limit, so a client that does read never overflows.
  while (!left && sent < 400000) {
    for (let i = 0; i < 400; i++) sender.send({ t: 'chat', text });
    sent += 400;
    // Wine relays sockets far more slowly: give each batch longer there.
    const end = Date.now() + (UNDER_WINE ? 180000 : 30000);
    while (chats < sent && Date.now() < end) await sleep(5);
    assert.equal(chats, sent, 'the healthy client lost nothing');
  }
  assert.ok(left, `the stuck client was not closed after ${sent} messages`);
  assert.equal(left.to, null);
  // The stuck client, reading again, finds a cut-off stream that ends with the close.
  stuck.ws._socket.resume();
  const code = await stuck.closed;
  assert.equal(code, 1005, 'a close frame without a status code');
  assert.ok(stuckChats < sent, `the stuck client got ${stuckChats} of ${sent}`);
  // The room goes on.
  sender.send({ t: 'chat', text: 'depois' });
  const end = Date.now() + 5000;
  while (lastChat?.text !== 'depois' && Date.now() < end) await sleep(5);
  assert.equal(lastChat.text, 'depois');
});

test('a burst of more small messages than a queue holds reaches a client that reads', async () => {
  const room = freshRoom();
  const reader = await join({ room });
  const c = track(await RawClient.open(srv, hello(room)));
  await c.until(() => c.messages().some((m) => m.t === 'welcome'));
  c.sock.removeAllListeners('data');
  c.sock.on('data', () => {}); // the sender reads its echoes without keeping them
  let chats = 0;
  let err = '';
  reader.ws.on('error', (e) => (err = e.message));
  reader.ws.on('message', (d) => {
    if (d.toString().startsWith('{"t":"chat"')) chats++;
  });
  const frames = [];
  for (let i = 0; i < 1500; i++) frames.push(clientFrame(1, `{"t":"chat","text":"${i % 10}"}`));
  c.sock.write(Buffer.concat(frames));
  const end = Date.now() + 20000;
  while (chats < 1500 && !reader.isClosed && Date.now() < end) await sleep(10);
  let why = err ? ' error: ' + err : '';
  if (reader.isClosed) why += ' code ' + (await reader.closed);
  assert.equal(reader.isClosed, false, `closed after ${chats} chats${why}`);
  assert.equal(chats, 1500);
});

test('heartbeat: a silent client gets one ping and is closed at the next sweep; a live one stays', async () => {
  const hb = await startServer({ env: { NUVRA_TEST_HEARTBEAT_MS: '300' } });
  try {
    const room = freshRoom();
    const live = await Client.join(hb, { room });
    const silent = await RawClient.open(hb, hello(room));
    // Never answers pings, never sends another message.
    await silent.ended;
    const ops = silent.frames.map((f) => f.op).filter((op) => op !== 1);
    assert.deepEqual(ops, [9, 8], 'one ping, then the close frame');
    assert.deepEqual(silent.frames.find((f) => f.op === 9).raw, Buffer.from([0x89, 0x00]));
    const leave = await live.next('leave');
    assert.deepEqual(leave, { t: 'leave', id: silent.messages()[0].id, to: null });
    // The ws client answers every ping: it is still there several sweeps later.
    await sleep(1500);
    assert.equal(live.isClosed, false);
    live.send({ t: 'chat', text: 'vivo' });
    assert.equal((await live.next('chat')).text, 'vivo');
    live.ws.terminate();
  } finally {
    await hb.stop();
  }
});
