// "/api/rooms" and the debounced "rooms" broadcast.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { Client, sleep } from './realtime-helpers.mjs';

let srv;
const clients = [];

before(async () => {
  srv = await startServer();
});
after(async () => {
  for (const c of clients) c.ws.terminate();
  await srv?.stop();
});

test('a fresh server lists the six fixed rooms, empty, with the JSON headers', async () => {
  const r = await fetch(srv.url + '/api/rooms');
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'application/json; charset=utf-8');
  assert.equal(r.headers.get('access-control-allow-origin'), '*');
  assert.equal(r.headers.get('cache-control'), 'no-store');
  assert.deepEqual(await r.json(), {
    rooms: ['sala-01', 'sala-02', 'sala-03', 'sala-04', 'sala-05', 'sala-06'].map((id) => ({ id, people: [] })),
  });
});

test('OPTIONS answers 204 with the three CORS headers and no body', async () => {
  const r = await fetch(srv.url + '/api/rooms', { method: 'OPTIONS' });
  assert.equal(r.status, 204);
  assert.equal(r.headers.get('access-control-allow-origin'), '*');
  assert.equal(r.headers.get('access-control-allow-headers'), 'Content-Type');
  assert.equal(r.headers.get('access-control-allow-methods'), 'GET, POST, OPTIONS');
  assert.equal(await r.text(), '');
});

test('a burst of ten changes gives one "rooms" message, to everyone in every room', async () => {
  const observer = await Client.join(srv, { room: 'sala-02', name: 'O' });
  const actor = await Client.join(srv, { room: 'sala-05', name: 'A' });
  clients.push(observer, actor);
  // Wait for the list of the two joins, then for quiet.
  await observer.next((m) => m.t === 'rooms' && m.rooms.find((r) => r.id === 'sala-05').people.length === 1);
  await sleep(400);
  const mark = observer.msgs.length;
  for (let i = 0; i < 10; i++) actor.send({ t: 'state', muted: i % 2 === 0, cam: false });
  actor.send({ t: 'state', muted: true, cam: true });
  await observer.next((m) => m.t === 'rooms');
  await sleep(600);
  const lists = observer.msgs.slice(mark).filter((m) => m.t === 'rooms');
  assert.equal(lists.length, 1);
  assert.deepEqual(lists[0].rooms.find((r) => r.id === 'sala-05').people, [{ id: actor.id, name: 'A', muted: true, live: false }]);
  assert.equal(actor.msgs.filter((m) => m.t === 'rooms').length >= 1, true);
});

test('the list follows joins and leaves of a custom room; GET and the broadcast agree', async () => {
  const c = await Client.join(srv, { room: '  Festa DA Ana  ', name: 'Ana' });
  clients.push(c);
  assert.equal(c.welcome.room, 'festa da ana');
  const viaGet = async () => (await (await fetch(srv.url + '/api/rooms')).json()).rooms;
  const listed = (await viaGet()).find((r) => r.id === 'festa da ana');
  assert.deepEqual(listed.people, [{ id: c.id, name: 'Ana', muted: false, live: false }]);
  const broadcast = await c.next((m) => m.t === 'rooms' && m.rooms.some((r) => r.id === 'festa da ana'));
  assert.deepEqual(broadcast.rooms, await viaGet());
  await c.close();
  await sleep(50);
  assert.equal((await viaGet()).some((r) => r.id === 'festa da ana'), false);
});
