// Starts the real executable for black-box and browser tests: a free port, its own
// temporary data folder, and a stop() that kills it by process id.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const EXE = process.env.NUVRA_EXE || path.join(ROOT, 'build', 'nuvra');
// True when the tests drive the Windows executable under Wine.
export const UNDER_WINE = /wine/.test(EXE);

// A port that was free a moment ago on 127.0.0.1, with the nine above it free too
// when `span` asks for that (the server falls back through ten ports).
export async function freePort(span = 1) {
  for (let attempt = 0; attempt < 50; attempt++) {
    const base = 20000 + Math.floor(Math.random() * 40000);
    let ok = true;
    for (let i = 0; i < span && ok; i++) ok = await portFree(base + i);
    if (ok) return base;
  }
  throw new Error('no free port range found');
}

export function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen({ port, host: '0.0.0.0', exclusive: true }, () => s.close(() => resolve(true)));
  });
}

export async function waitFor(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
}

// startServer({ site, env, args, port, dataDir }) -> { url, port, proc, dataDir, stdout(), stderr(), stop() }
// Runs `nuvra -servidor -porta PORT` and resolves once "/health" answers.
export async function startServer(opts = {}) {
  const exe = opts.exe ?? EXE;
  if (!existsSync(exe)) throw new Error(`${exe} is missing: build first`);
  const port = opts.port ?? (await freePort(10));
  const ownData = !opts.dataDir;
  const dataDir = opts.dataDir ?? mkdtempSync(path.join(tmpdir(), 'nuvra-data-'));
  const args = ['-servidor', '-porta', String(port)];
  if (opts.site) args.push('-site', opts.site);
  if (opts.args) args.push(...opts.args);
  const env = { ...process.env, DARVO_DATA: dataDir, ...(opts.env || {}) };
  const proc = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (err += d));
  let exited = false;
  proc.once('exit', () => (exited = true));
  const boundPort = await waitFor(
    async () => {
      if (exited) throw new Error(`server exited early: ${err}`);
      const m = /servidor ligado na porta (\d+)/.exec(out);
      if (!m) return false;
      const p = Number(m[1]);
      const r = await fetch(`http://127.0.0.1:${p}/health`);
      return r.ok ? p : false;
    },
    { timeout: opts.startTimeout ?? (Number(process.env.NUVRA_START_TIMEOUT_MS) || 15000), what: 'server start' },
  );
  const stop = async () => {
    if (!exited) {
      proc.kill('SIGKILL');
      await new Promise((r) => (exited ? r() : proc.once('exit', r)));
    }
    if (ownData && !opts.keepData) rmSync(dataDir, { recursive: true, force: true });
  };
  return {
    url: `http://127.0.0.1:${boundPort}`,
    port: boundPort,
    proc,
    dataDir,
    stdout: () => out,
    stderr: () => err,
    stop,
  };
}
