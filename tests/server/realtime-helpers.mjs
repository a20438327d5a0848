// Shared helpers for the realtime black-box tests: a WebSocket client with an inbox (npm ws),
// a raw TCP WebSocket client for what ws will not do (stay silent, send bad frames), and
// small waits.
import net from 'node:net';
import crypto from 'node:crypto';
import WebSocket from 'ws';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function wsUrl(srv, path = '/') {
  return srv.url.replace('http://', 'ws://') + path;
}

// A client whose incoming messages are kept in order. next(pred) waits for the first message
// after the cursor that matches, moves the cursor past it and returns it.
export class Client {
  constructor(ws) {
    this.ws = ws;
    this.msgs = [];
    this.cursor = 0;
    this.waiters = [];
    this.closed = new Promise((resolve) => ws.once('close', (code) => resolve(code)));
    this.isClosed = false;
    ws.on('close', () => (this.isClosed = true));
    ws.on('message', (data, isBinary) => {
      this.msgs.push(isBinary ? { binary: data } : JSON.parse(data.toString()));
      this.waiters = this.waiters.filter((w) => !w());
    });
  }

  static async open(srv, { path = '/', ...opts } = {}) {
    const ws = new WebSocket(wsUrl(srv, path), opts);
    const c = new Client(ws);
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    return c;
  }

  // Opens, says hello and waits for the welcome.
  static async join(srv, hello = {}) {
    const c = await Client.open(srv);
    c.send({ t: 'hello', name: 'P', room: 'sala-01', x: 0, z: 0, ...hello });
    c.welcome = await c.next('welcome');
    c.id = c.welcome.id;
    return c;
  }

  send(obj) {
    this.ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj));
  }

  next(pred, timeout = 5000) {
    const match = typeof pred === 'string' ? (m) => m.t === pred : pred;
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = this.cursor; i < this.msgs.length; i++) {
          if (match(this.msgs[i])) {
            this.cursor = i + 1;
            clearTimeout(timer);
            resolve(this.msgs[i]);
            return true;
          }
        }
        return false;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        const got = JSON.stringify(this.msgs.slice(this.cursor));
        reject(new Error(`timed out waiting for ${pred}; got ${got.length > 600 ? got.slice(0, 600) + '…' : got}`));
      }, timeout);
      if (!check()) this.waiters.push(check);
    });
  }

  // Everything received since the cursor, without "rooms" (which may come at any time).
  since(mark = 0) {
    return this.msgs.slice(mark).filter((m) => m.t !== 'rooms');
  }

  // Sends a signal to itself and waits for it to come back: everything the server queued for
  // this client before handling the marker has then arrived. Nobody else sees the marker.
  async sync() {
    const tag = 'sync-' + crypto.randomUUID();
    this.send({ t: 'signal', to: this.id, data: tag });
    await this.next((m) => m.t === 'signal' && m.data === tag);
    this.msgs = this.msgs.filter((m) => !(m.t === 'signal' && m.data === tag));
    this.cursor = this.msgs.length;
  }

  close() {
    this.ws.close();
    return this.closed;
  }
}

// ---- raw TCP -----------------------------------------------------------------------------

// A masked client frame.
export function clientFrame(opcode, payload = Buffer.alloc(0), { fin = true, mask = true } = {}) {
  const data = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
  const n = data.length;
  let head;
  if (n < 126) head = Buffer.from([(fin ? 0x80 : 0) | opcode, (mask ? 0x80 : 0) | n]);
  else if (n <= 0xffff) {
    head = Buffer.alloc(4);
    head[0] = (fin ? 0x80 : 0) | opcode;
    head[1] = (mask ? 0x80 : 0) | 126;
    head.writeUInt16BE(n, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = (fin ? 0x80 : 0) | opcode;
    head[1] = (mask ? 0x80 : 0) | 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  if (!mask) return Buffer.concat([head, data]);
  const key = crypto.randomBytes(4);
  const body = Buffer.from(data);
  for (let i = 0; i < n; i++) body[i] ^= key[i & 3];
  return Buffer.concat([head, key, body]);
}

// Parses server frames (never masked) from a buffer; returns [frames, rest].
export function parseFrames(buf) {
  const frames = [];
  let at = 0;
  for (;;) {
    if (buf.length - at < 2) break;
    const op = buf[at] & 0x0f;
    let len = buf[at + 1] & 0x7f;
    let hdr = 2;
    if (len === 126) {
      if (buf.length - at < 4) break;
      len = buf.readUInt16BE(at + 2);
      hdr = 4;
    } else if (len === 127) {
      if (buf.length - at < 10) break;
      len = Number(buf.readBigUInt64BE(at + 2));
      hdr = 10;
    }
    if (buf.length - at < hdr + len) break;
    frames.push({ op, fin: !!(buf[at] & 0x80), raw: buf.subarray(at, at + hdr + len), payload: buf.subarray(at + hdr, at + hdr + len) });
    at += hdr + len;
  }
  return [frames, buf.subarray(at)];
}

export function handshake(key = crypto.randomBytes(16).toString('base64'), path = '/', extra = '') {
  return `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n${extra}\r\n`;
}

// A raw connection: collects the HTTP reply, then the frames. `ended` resolves on EOF.
export class RawClient {
  constructor(sock) {
    this.sock = sock;
    this.head = null; // the HTTP reply head once complete
    this.buf = Buffer.alloc(0);
    this.frames = [];
    this.ended = new Promise((resolve) => sock.once('close', resolve));
    this.waiters = [];
    sock.on('error', () => {});
    sock.on('data', (d) => {
      this.buf = Buffer.concat([this.buf, d]);
      if (this.head === null) {
        const end = this.buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        this.head = this.buf.subarray(0, end + 4).toString();
        this.buf = this.buf.subarray(end + 4);
        if (!this.head.startsWith('HTTP/1.1 101')) this.body = '';
      }
      if (this.head.startsWith('HTTP/1.1 101')) {
        const [frames, rest] = parseFrames(this.buf);
        this.frames.push(...frames);
        this.buf = Buffer.from(rest);
      } else {
        this.body += this.buf.toString();
        this.buf = Buffer.alloc(0);
      }
      this.waiters = this.waiters.filter((w) => !w());
    });
  }

  static connect(srv, first) {
    return new Promise((resolve, reject) => {
      const sock = net.connect({ host: '127.0.0.1', port: srv.port }, () => {
        const c = new RawClient(sock);
        if (first) sock.write(first);
        resolve(c);
      });
      sock.once('error', reject);
    });
  }

  // Upgrades (optionally with bytes right behind the request) and waits for the 101.
  static async open(srv, behind = Buffer.alloc(0)) {
    const c = await RawClient.connect(srv, Buffer.concat([Buffer.from(handshake()), behind]));
    await c.until(() => c.head !== null);
    return c;
  }

  until(cond, timeout = 5000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (!cond()) return false;
        clearTimeout(timer);
        resolve();
        return true;
      };
      const timer = setTimeout(() => reject(new Error('timed out waiting on raw client')), timeout);
      if (!check()) this.waiters.push(check);
    });
  }

  text(obj) {
    this.sock.write(clientFrame(1, JSON.stringify(obj)));
  }

  messages() {
    return this.frames.filter((f) => f.op === 1).map((f) => JSON.parse(f.payload.toString()));
  }
}
