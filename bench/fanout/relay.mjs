// The peer for the fan-out benchmark: a relay with the same room semantics written on Node.js
// with the ws package. "hello" joins a room of at most 24 (answered with "welcome", announced
// with "join"), "move" is relayed to everyone else in the room (encoded once), a closed
// connection is announced with "leave". Not shipped; benchmark only.
//
//   node bench/fanout/relay.mjs PORT [--cork]
// With --cork, each recipient's socket is corked on its first write of an event-loop turn and
// uncorked when the turn ends, so the writes of one turn go out together.
import { WebSocketServer } from 'ws';

const port = Number(process.argv[2] || 3100);
const cork = process.argv.includes('--cork');
const rooms = new Map(); // room id -> Map(person id -> ws)
let nextId = 1;
const corked = [];
let uncorkPending = false;

function uncorkAll() {
  uncorkPending = false;
  for (const s of corked.splice(0)) s.uncork();
}

function send(ws, data) {
  if (cork) {
    const s = ws._socket;
    if (!s.writableCorked) {
      s.cork();
      corked.push(s);
      if (!uncorkPending) {
        uncorkPending = true;
        setImmediate(uncorkAll);
      }
    }
  }
  ws.send(data, { binary: false });
}

const wss = new WebSocketServer({ port, host: '127.0.0.1', perMessageDeflate: false, maxPayload: 2 * 1024 * 1024 });
wss.on('connection', (ws) => {
  let me = null;
  let room = null;
  ws.on('message', (raw, isBinary) => {
    if (isBinary) return;
    let m;
    try {
      m = JSON.parse(raw);
    } catch {
      return;
    }
    if (!m || typeof m !== 'object' || Array.isArray(m) || typeof m.t !== 'string') return;
    if (!me) {
      if (m.t !== 'hello') return;
      const id = String(nextId++);
      const rid = typeof m.room === 'string' && m.room ? m.room : 'sala-01';
      let r = rooms.get(rid);
      if (!r) rooms.set(rid, (r = new Map()));
      if (r.size >= 24) {
        ws.send(JSON.stringify({ t: 'error', msg: 'Essa sala está cheia (máx. 24).' }));
        ws.close();
        return;
      }
      me = { id, name: typeof m.name === 'string' ? m.name.slice(0, 20) : 'Visitante', x: +m.x || 0, y: 0, z: +m.z || 0, ry: 0, sit: -1 };
      room = r;
      const users = [...r.keys()].map((pid) => r.get(pid).person);
      ws.person = me;
      r.set(id, ws);
      send(ws, JSON.stringify({ t: 'welcome', id, room: rid, users, screens: {}, rooms: [] }));
      const join = Buffer.from(JSON.stringify({ t: 'join', user: me }));
      for (const [pid, other] of r) if (pid !== id) send(other, join);
      return;
    }
    if (m.t === 'move') {
      const num = (v) => (typeof v === 'number' ? v : 0);
      me.x = num(m.x);
      me.y = num(m.y);
      me.z = num(m.z);
      me.ry = num(m.ry);
      me.sit = Number.isInteger(m.sit) ? m.sit : -1;
      const out = Buffer.from(
        JSON.stringify({ t: 'move', id: me.id, x: me.x, y: me.y, z: me.z, ry: me.ry, sit: me.sit, moving: m.moving === true, run: m.run === true }),
      );
      for (const [pid, other] of room) if (pid !== me.id) send(other, out);
    }
  });
  ws.on('close', () => {
    if (!me) return;
    room.delete(me.id);
    const leave = Buffer.from(JSON.stringify({ t: 'leave', id: me.id, to: null }));
    for (const other of room.values()) send(other, leave);
  });
});
wss.on('listening', () => console.log(`relay listening on ${port}${cork ? ' (corked)' : ''}`));
