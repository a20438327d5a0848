// Shared by the payment, developer and ad board tests: a fake payment provider on 127.0.0.1 that
// records every request and answers through a handler the test sets, and a realtime client on
// the `ws` package that says hello and waits for messages by type.
import http from 'node:http';
import { createHash } from 'node:crypto';
import WebSocket from 'ws';
import { waitFor, EXE } from '../lib/server.mjs';

export const PASSWORD = 'segredo';
export const PASSWORD_SHA256 = createHash('sha256').update(PASSWORD).digest('hex');
// File permissions only mean something for the Linux build (the Windows one runs under Wine).
export const POSIX_FILES = !/wine/i.test(EXE);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A charge as the provider answers it.
export function charge(id, { qr = `000201PIX-${id}`, img = 'iVBORw0KGgo=' } = {}) {
  return { id, status: 'pending', point_of_interaction: { transaction_data: { qr_code: qr, qr_code_base64: img } } };
}

// fakeProvider() -> { url, requests, handler, close() }. `handler(req)` gets { method, path,
// headers, body (parsed JSON or the raw text) } and returns { status, body } (an object is sent
// as JSON, a string as it is), or 'drop' to cut the connection without an answer.
export async function fakeProvider() {
  const p = {
    requests: [],
    handler: () => ({ status: 404, body: { message: 'not found' } }),
  };
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (raw += d));
    req.on('end', () => {
      let body = raw;
      try {
        body = raw ? JSON.parse(raw) : undefined;
      } catch {}
      const r = { method: req.method, path: req.url, headers: req.headers, body };
      p.requests.push(r);
      const a = p.handler(r);
      if (a === 'drop') return req.socket.destroy();
      const text = typeof a.body === 'string' ? a.body : JSON.stringify(a.body ?? {});
      res.writeHead(a.status ?? 200, { 'Content-Type': 'application/json' });
      res.end(text);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  p.url = `http://127.0.0.1:${server.address().port}`;
  p.close = () => new Promise((r) => server.close(r));
  p.of = (method, prefix) => p.requests.filter((r) => r.method === method && r.path.startsWith(prefix));
  return p;
}

// connect(server, { name, cid, room }) -> client. client.take(type) resolves with the next
// message of that type not taken yet; client.raw holds every text frame as received.
export async function connect(server, hello = {}) {
  const ws = new WebSocket(server.url.replace('http', 'ws') + '/');
  const c = { ws, msgs: [], raw: [], taken: new Set() };
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    const text = data.toString();
    c.raw.push(text);
    c.msgs.push(JSON.parse(text));
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  c.send = (m) => ws.send(JSON.stringify(m));
  c.unseen = (type) => c.msgs.filter((m, i) => m.t === type && !c.taken.has(i));
  c.take = async (type, { timeout = 8000 } = {}) => {
    const i = await waitFor(
      () => {
        const at = c.msgs.findIndex((m, k) => m.t === type && !c.taken.has(k));
        return at >= 0 ? at + 1 : false;
      },
      { timeout, what: `"${type}"` },
    );
    c.taken.add(i - 1);
    return c.msgs[i - 1];
  };
  // Resolves after `ms` and fails if a message of that type arrived meanwhile.
  c.none = async (type, ms = 400) => {
    await sleep(ms);
    const got = c.unseen(type);
    if (got.length) throw new Error(`unexpected "${type}": ${JSON.stringify(got)}`);
  };
  c.close = () =>
    new Promise((r) => {
      if (ws.readyState === WebSocket.CLOSED) return r();
      ws.once('close', r);
      ws.terminate();
    });
  c.send({ t: 'hello', name: hello.name ?? 'Teste', room: hello.room ?? 'sala-01', cid: hello.cid ?? '', x: 0, z: 0, look: {} });
  c.welcome = await c.take('welcome');
  c.id = c.welcome.id;
  return c;
}

// Logs a client in to the developer panel.
export async function login(c) {
  c.send({ t: 'admin', op: 'login', pass: PASSWORD });
  const m = await c.take('admin-ok');
  return m;
}

// The next "admin-err" or "admin-info" text.
export async function adminText(c, type) {
  return (await c.take(type)).msg;
}
