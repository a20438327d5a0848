// Room frame benchmark: the real page (the embedded client) in a room of 24 people,
// 23 of them `ws` clients walking circles around the spawn and sending "move" at 15 Hz.
// Reports JavaScript milliseconds per frame: the frame callback (movement, others,
// camera, drawing lists, render submission, tags, labels, prompts) plus the handling of
// every message that arrived since the previous frame. After each frame a 1-pixel read
// waits for the GPU, so GPU time is excluded.
//
//   node bench/frame/room.mjs [--frames 60] [--quality alto|medio|baixo] [--size 960x540] [--shop]
//
// --shop stands the local person in the skin shop, where the 49 displays are drawn too.
import { parseArgs } from 'node:util';
import WebSocket from 'ws';
import { startServer } from '../../tests/lib/server.mjs';
import { launchBrowser, openPage } from '../../tests/browser/lib/browser.mjs';

const { values: opt } = parseArgs({
  options: {
    frames: { type: 'string', default: '60' },
    quality: { type: 'string', default: 'alto' },
    size: { type: 'string', default: '960x540' },
    shop: { type: 'boolean', default: false },
  },
});
const [width, height] = opt.size.split('x').map(Number);
const srv = await startServer();
const browser = await launchBrowser();
const bots = [];
const timers = [];
try {
  // 23 walkers, each on its own circle around the spawn (or the shop), 15 moves a second.
  const cx = opt.shop ? -21 : 0, cz = opt.shop ? 7 : 8;
  for (let i = 0; i < 23; i++) {
    const c = new WebSocket(`ws://127.0.0.1:${srv.port}/`);
    await new Promise((res, rej) => {
      c.on('open', () => c.send(JSON.stringify({ t: 'hello', name: 'bot' + i, look: { outfit: 'r_gamer' }, room: 'sala-01', x: cx, z: cz, cid: '' })));
      c.on('message', (d) => { if (JSON.parse(d).t === 'welcome') res(); });
      c.on('error', rej);
    });
    const r = 1 + (i % 5) * 0.6, ph = i * 0.7, t0 = Date.now();
    timers.push(setInterval(() => {
      const a = ph + (Date.now() - t0) / 1000 * (3.3 / r);
      const x = cx + r * Math.cos(a), z = cz + r * Math.sin(a);
      c.send(JSON.stringify({ t: 'move', x: Math.round(x * 1000) / 1000, y: 0, z: Math.round(z * 1000) / 1000, ry: Math.round((a + Math.PI) * 1000) / 1000, moving: true, run: false, sit: -1 }));
    }, 1000 / 15));
    bots.push(c);
  }
  const init = `localStorage.setItem('darvo_save_v1', JSON.stringify({ gfx: ${JSON.stringify(opt.quality)}, seenHelp: 1 }));`;
  const pg = await openPage(browser, null, { viewport: { width, height }, init });
  await pg.page.goto(srv.url + '/', { waitUntil: 'domcontentloaded', timeout: 120000 });
  await pg.page.fill('#inName', 'bench');
  await pg.page.click('#btnJoin');
  await pg.page.click('#lobbyRooms .lbRoom[data-id="sala-01"]', { timeout: 120000 });
  await pg.page.waitForFunction(() => window.__darvo.connected && window.__darvo.others.size === 23, null, { timeout: 120000 });
  const r = await pg.page.evaluate(([frames, shop]) => new Promise((resolve) => {
    if (shop) { window.__darvo.me.x = -19; window.__darvo.me.z = 7; }
    const gl = R.gl, px = new Uint8Array(4);
    let msgMs = 0, msgs = 0;
    const ownMsg = onMsg;
    window.onMsg = (m) => { const t = performance.now(); ownMsg(m); msgMs += performance.now() - t; msgs++; };
    const ownFrame = frame, out = [], perMsg = [], only = [];
    let allMsgMs = 0;
    let skip = 10;
    window.frame = () => {
      const t = performance.now();
      ownFrame();
      const ms = performance.now() - t;
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      if (skip > 0) { skip--; msgMs = 0; msgs = 0; return; }
      out.push(ms + msgMs);
      only.push(ms);
      allMsgMs += msgMs;
      perMsg.push(msgs);
      msgMs = 0; msgs = 0;
      if (out.length >= frames) {
        window.frame = ownFrame;
        const s = [...out].sort((a, b) => a - b);
        const q = (f) => s[Math.min(s.length - 1, Math.floor(f * s.length))];
        resolve({ n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, median: q(0.5), p95: q(0.95), max: s[s.length - 1],
          msgsPerFrame: perMsg.reduce((a, b) => a + b, 0) / perMsg.length, people: 1 + window.__darvo.others.size,
          frameMedian: [...only].sort((a, b) => a - b)[Math.floor(only.length / 2)],
          usPerMsg: (1000 * allMsgMs) / Math.max(1, perMsg.reduce((a, b) => a + b, 0)) });
      }
    };
  }), [Number(opt.frames), opt.shop]);
  if (pg.problems().length) console.error('page problems:', pg.problems());
  const f = (v) => v.toFixed(2);
  console.log(`room of ${r.people}, quality ${opt.quality}, ${width}x${height}${opt.shop ? ', in the shop' : ''}, ${r.n} frames, ${f(r.msgsPerFrame)} messages per frame`);
  console.log(`JS ms per frame (frame callback + messages): mean ${f(r.mean)}  median ${f(r.median)}  p95 ${f(r.p95)}  max ${f(r.max)}`);
  console.log(`frame callback alone, median ${f(r.frameMedian)} ms; one message ${f(r.usPerMsg)} µs ` +
    `(at 60 frames a second the 345 moves a second are ${f((345 / 60) * r.usPerMsg / 1000)} ms per frame)`);
  await pg.close();
} finally {
  for (const t of timers) clearInterval(t);
  for (const c of bots) c.close();
  await browser.close();
  await srv.stop();
}
