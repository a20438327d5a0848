// Into a room together, in real browsers against the real executable: the lobby, two
// people who see each other, walking, sitting, chat with balloons, emotes, switching
// rooms through the panel, a full room, a server restart with the reconnection, and a
// wrong address. ROOM_SITE=/folder lays another site folder over the embedded client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startServer, waitFor } from '../lib/server.mjs';
import { launchBrowser, openPage, screenshot } from './lib/browser.mjs';

const VIEW = { width: 800, height: 450 };
// Software WebGL makes every page step slow here: generous limits, waiting on conditions.
const TEST = { timeout: 300000 };
const SLOW = { timeout: 90000 };
// Low quality (no shadows, no bloom) keeps three pages drawing on two shared cores.
const LOW = `localStorage.setItem('darvo_save_v1', JSON.stringify({ gfx: 'baixo' }));`;
let server, browser, port;
const site = process.env.ROOM_SITE ? { site: process.env.ROOM_SITE } : {};

before(async () => {
  server = await startServer(site);
  port = server.port;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open() {
  const tab = await openPage(browser, null, { viewport: VIEW, init: LOW });
  await tab.page.goto(`${server.url}/`, { waitUntil: 'domcontentloaded', ...SLOW });
  return tab;
}

// Opens the page, types the nickname and waits for the lobby to list the rooms.
async function toLobby(name) {
  const tab = await open();
  const { page } = tab;
  await page.fill('#inName', name);
  await page.click('#btnJoin');
  await page.waitForSelector('#lobbyRooms .lbRoom', SLOW);
  return tab;
}

async function enter(tab, room) {
  await tab.page.click(`#lobbyRooms .lbRoom[data-id="${room}"]`);
  await tab.page.waitForFunction(() => window.__darvo.connected, null, SLOW);
  return tab.page.evaluate(() => window.__darvo.myId);
}

const state = (page, fn, arg) => page.evaluate(fn, arg);
const until = (page, fn, arg) => page.waitForFunction(fn, arg, SLOW);

// A realtime client of its own, saying hello into a room.
function wsClient(room, name) {
  return new Promise((resolve, reject) => {
    const c = new WebSocket(`ws://127.0.0.1:${port}/`);
    c.on('open', () => c.send(JSON.stringify({ t: 'hello', name, look: {}, room, x: 0, z: 0, cid: '' })));
    c.on('message', (d) => {
      if (JSON.parse(d).t === 'welcome') resolve(c);
    });
    c.on('error', reject);
  });
}

let A, B, idA, idB;

test('two people enter the same room from the lobby and see each other', TEST, async () => {
  A = await toLobby('Ana');
  assert.equal(await A.page.textContent('#lobbySub'), 'Nuvra oficial • 127.0.0.1');
  assert.equal(await A.page.locator('#lobbyRooms .lbRoom').count(), 6);
  await screenshot(A.page, 'room-lobby');
  idA = await enter(A, 'sala-01');
  B = await toLobby('Beto <b>');
  // The lobby lists Ana in the first room.
  await until(B.page, () => document.querySelector('.lbRoom[data-id="sala-01"] .lbCount').textContent === '1 online');
  assert.match(await B.page.textContent('#lobbyTotal'), /● 1 online agora/);
  idB = await enter(B, 'sala-01');

  await until(A.page, (id) => window.__darvo.others.has(id) && window.__darvo.others.get(id).el.querySelector('.nm').textContent === 'Beto <b>', idB);
  await until(B.page, (id) => window.__darvo.others.get(id)?.parts !== null && window.__darvo.others.has(id), idA);
  assert.equal(await state(B.page, (id) => window.__darvo.others.get(id).name, idA), 'Ana');
  assert.equal(await A.page.textContent('#countTxt'), '2 na sala');
  await until(A.page, () => [...document.querySelectorAll('#chatLog .sys')].some((e) => e.textContent === 'Beto <b> chegou na nuvra 👋'));
  // Ana's tag on Beto's page is placed on screen (she stands near him at the spawn).
  await until(B.page, (id) => window.__darvo.others.get(id).el.style.display === '' , idA);
  assert.equal(await A.page.textContent('#whereChip'), 'Sala 01 · 🛋️ Lounge');
  await screenshot(B.page, 'room-two-people');
  assert.deepEqual(A.problems(), []);
  assert.deepEqual(B.problems(), []);
});

test('walking glides on the other screen, and a seat is seen with its index', TEST, async () => {
  const x0 = await state(A.page, () => window.__darvo.me.x);
  await state(A.page, () => { window.__autoMove = [-1, 0, true]; });
  await until(A.page, (x) => window.__darvo.me.x < x - 2.5, x0);
  await state(A.page, () => { window.__autoMove = null; });
  await until(A.page, () => !window.__darvo.me.moving);
  const mine = await state(A.page, () => ({ x: window.__darvo.me.x, z: window.__darvo.me.z }));
  await until(B.page, ([id, p]) => {
    const o = window.__darvo.others.get(id);
    return Math.abs(o.x - p.x) < 0.05 && Math.abs(o.z - p.z) < 0.05 && !o.moving;
  }, [idA, mine]);

  // Sit on the seat nearest to the spawn, through the automation handle.
  const seat = await state(A.page, () => {
    const d = window.__darvo, W = d.W;
    let best = 0;
    W.seats.forEach((s, i) => { if (Math.hypot(s.x - d.me.x, s.z - d.me.z) < Math.hypot(W.seats[best].x - d.me.x, W.seats[best].z - d.me.z)) best = i; });
    d.sitDown(best);
    return best;
  });
  await until(B.page, ([id, i]) => window.__darvo.others.get(id).sit === i, [idA, seat]);
  // Beto is not offered the taken seat.
  assert.equal(await state(B.page, (i) => { const d = window.__darvo; const s = d.W.seats[i]; d.me.x = s.x + 0.3; d.me.z = s.z; return nearestSeat(); }, seat) === seat, false);
  await state(A.page, () => window.__darvo.act('e'));
  await until(B.page, (id) => window.__darvo.others.get(id).sit === -1, idA);
  assert.equal(await state(A.page, () => window.__darvo.me.sit), -1);
});

test('chat shows in both logs and as balloons; an emote plays on both', TEST, async () => {
  await state(B.page, () => { const d = window.__darvo; d.me.x = 0; d.me.z = 10.8; });
  await A.page.keyboard.press('Enter');
  assert.equal(await state(A.page, () => document.activeElement.id), 'chatIn');
  await A.page.keyboard.type('oi <i>galera</i>');
  await A.page.keyboard.press('Enter');
  for (const { page } of [A, B]) {
    await until(page, () => [...document.querySelectorAll('#chatLog > div')].some((e) => e.innerHTML === '<b>Ana:</b> oi &lt;i&gt;galera&lt;/i&gt;'));
  }
  await until(B.page, (id) => window.__darvo.others.get(id).el.querySelector('.bubble')?.textContent === 'oi <i>galera</i>', idA);
  assert.equal(await state(A.page, () => window.__darvo.me.el.querySelector('.bubble').textContent), 'oi <i>galera</i>');
  await screenshot(B.page, 'room-balloon');

  await A.page.keyboard.press('1');
  await until(B.page, (id) => window.__darvo.others.get(id).emote === 'wave', idA);
  assert.equal(await state(A.page, () => window.__darvo.me.emote), 'wave');
});

test('switching rooms through the panel moves one person and both lists follow', TEST, async () => {
  await A.page.click('#roomList .room[data-id="sala-02"]');
  await until(A.page, () => window.__darvo.connected && window.__darvo.roomName === 'sala-02' && !document.querySelector('#fade').classList.contains('on'));
  await until(B.page, (id) => !window.__darvo.others.has(id), idA);
  await until(B.page, () => [...document.querySelectorAll('#chatLog .sys')].some((e) => e.textContent === 'Ana foi para a Sala 02 🚪'));
  await until(B.page, () => /Ana/.test(document.querySelector('#roomList .room[data-id="sala-02"]').textContent) &&
    !/Ana/.test(document.querySelector('#roomList .room[data-id="sala-01"]').textContent));
  await until(A.page, () => document.querySelector('#roomList .room.cur')?.dataset.id === 'sala-02' &&
    /Ana \(você\)/.test(document.querySelector('#roomList .room.cur').textContent));
  assert.equal(await A.page.textContent('#countTxt'), '1 (só você)');
  assert.ok([...(await A.page.locator('#chatLog .sys').allTextContents())].includes('🎮 Você entrou na Sala 02 · Arena Gamer'));
  await screenshot(A.page, 'room-panel');
});

test('the 25th person sees "Sala cheia" and cannot enter', TEST, async () => {
  const bots = [];
  try {
    for (let i = 0; i < 24; i++) bots.push(await wsClient('sala-03', 'bot' + i));
    const C = await toLobby('Caio');
    await until(C.page, () => /Sala cheia/.test(document.querySelector('.lbRoom[data-id="sala-03"]')?.textContent || ''));
    const full = C.page.locator('.lbRoom[data-id="sala-03"]');
    assert.equal(await full.isDisabled(), true);
    assert.match(await full.textContent(), /24 online/);
    await full.click({ force: true });
    assert.equal(await state(C.page, () => window.__darvo.connected || lobbyBusy), false);
    await C.close();
  } finally {
    for (const b of bots) b.close();
  }
});

test('after a server restart both post the loss and get back in', TEST, async () => {
  const before = [await state(A.page, () => window.__darvo.myId), await state(B.page, () => window.__darvo.myId)];
  await server.stop();
  server = await startServer({ ...site, port });
  for (const [i, { page }] of [A, B].entries()) {
    await until(page, () => [...document.querySelectorAll('#chatLog .sys')].some((e) => e.textContent === 'Conexão perdida… tentando voltar.'));
    await until(page, (old) => window.__darvo.connected && window.__darvo.myId !== old, before[i]);
  }
  // Ana went back to her room, Beto to his: each alone there.
  assert.equal(await state(A.page, () => window.__darvo.roomName), 'sala-02');
  assert.equal(await state(B.page, () => window.__darvo.roomName), 'sala-01');
});

test('a wrong address shows the error with "Entrar mesmo assim", and a refused socket returns to the lobby', TEST, async () => {
  const tab = await open();
  const { page } = tab;
  await page.fill('#inName', 'Duda');
  await page.click('#moreOpts summary');
  await page.fill('#inServer', '127.0.0.1:1');
  await page.click('#btnFriend');
  await until(page, () => document.querySelector('#lobbyMsg').textContent.startsWith('Não encontrei salas nesse endereço. Confira o IP e se a sala está aberta.'));
  assert.equal(await page.textContent('#lobbySub'), 'Servidor: 127.0.0.1:1');
  await page.click('#lobbyMsg button:has-text("Entrar mesmo assim")');
  await until(page, () => document.querySelector('#lobbyMsg').textContent === 'Não encontrei a sala nesse endereço. Confira o IP e se a sala está aberta.');
  assert.equal(await state(page, () => lobbyBusy), false);
  await page.click('#lobbyBack');
  await until(page, () => !document.querySelector('#loginCard').classList.contains('hidden'));
  await tab.close();
});
