// Install, update and uninstall on a Linux desktop, black-box: the real executable runs with HOME,
// the XDG folders and LOCALAPPDATA in a temporary folder, "zenity" replaced by a script that
// answers as each test says and records what it was asked, and a fake browser that records the
// app window it was asked to open. Installers run in a network namespace of their own, so the
// installed copy they start serves on port 3000 there without touching this machine's ports.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { EXE, ROOT, waitFor, startServer } from '../lib/server.mjs';

const DESKTOP_NAME = 'Área de Trabalho';
const sandboxes = [];
// A sanitizer build must keep the options the test run gave it.
const SANITIZER_OPTIONS = Object.fromEntries(Object.entries(process.env).filter(([k]) => /^[A-Z]+SAN_OPTIONS$/.test(k)));

// --- processes, found and ended by id --------------------------------------------------

function pids() {
  return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
}
function exeOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '');
  } catch {
    return '';
  }
}
function argsOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  } catch {
    return [];
  }
}
function alive(pid) {
  try {
    return !/^\d+ \(.*\) [ZX]/s.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}
const runningProgram = (file) => pids().filter((p) => alive(p) && exeOf(p) === file);
const runningWithArg = (text) => pids().filter((p) => alive(p) && p !== process.pid && argsOf(p).some((a) => a.includes(text)));
function killUnder(root) {
  for (const p of pids()) {
    if (p === process.pid) continue;
    if (exeOf(p).startsWith(root) || argsOf(p).some((a) => a.includes(root))) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {}
    }
  }
}

after(() => {
  for (const s of sandboxes) {
    killUnder(s.root);
    fs.rmSync(s.root, { recursive: true, force: true });
  }
});

// --- a user's home with fake dialogs and a fake browser ---------------------------------

const FAKE_ZENITY = `#!/usr/bin/env node
const fs = require('fs');
const args = process.argv.slice(2);
fs.appendFileSync(process.env.FAKE_DIALOG_LOG, JSON.stringify(args) + '\\n');
process.exit(args.includes('--question') && process.env.FAKE_DIALOG_ANSWER !== 'sim' ? 1 : 0);
`;
const FAKE_BROWSER = `#!/bin/sh
printf '%s\\n' "$*" >> "$FAKE_BROWSER_LOG"
while :; do sleep 1; done
`;

function sandbox() {
  // A space in the per-user base puts one in every installed path.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvra-inst-'));
  const s = {
    root,
    home: path.join(root, 'casa'),
    local: path.join(root, 'Dados Locais'),
    bin: path.join(root, 'bin'),
    data: path.join(root, 'dados-movidos'),
    dialogs: path.join(root, 'dialogos.jsonl'),
    browserLog: path.join(root, 'navegador.log'),
  };
  s.installDir = path.join(s.local, 'Programs', 'Darvo');
  s.appData = path.join(s.local, 'Darvo');
  s.apps = path.join(s.home, '.local', 'share', 'applications');
  s.desktop = path.join(s.home, DESKTOP_NAME);
  s.installed = path.join(s.installDir, 'nuvra');
  s.profileFlag = `--user-data-dir=${path.join(s.appData, 'perfil')}`;
  for (const d of [s.home, s.local, s.bin, path.join(s.home, '.config'), path.join(root, 'tmp')]) fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(path.join(s.home, '.config', 'user-dirs.dirs'), `XDG_DESKTOP_DIR="$HOME/${DESKTOP_NAME}"\n`);
  fs.writeFileSync(path.join(s.bin, 'zenity'), FAKE_ZENITY, { mode: 0o755 });
  fs.writeFileSync(path.join(s.bin, 'microsoft-edge'), FAKE_BROWSER, { mode: 0o755 });
  sandboxes.push(s);
  return s;
}

// Runs the executable as a user of the sandbox would, in a network namespace of its own; resolves
// with its exit once it returns (the copies it starts keep running).
function runNuvra(s, args, { answer = 'sim', exe = EXE } = {}) {
  const env = {
    ...SANITIZER_OPTIONS,
    PATH: `${s.bin}:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin`,
    HOME: s.home,
    LOCALAPPDATA: s.local,
    DARVO_DATA: s.data,
    TMPDIR: path.join(s.root, 'tmp'),
    NUVRA_OFFICIAL_URL: '',
    FAKE_DIALOG_LOG: s.dialogs,
    FAKE_DIALOG_ANSWER: answer,
    FAKE_BROWSER_LOG: s.browserLog,
  };
  const err = fs.openSync(path.join(s.root, 'stderr.log'), 'a');
  const child = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', exe, ...args], {
    env,
    stdio: ['ignore', err, err],
  });
  fs.closeSync(err);
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

function dialogs(s) {
  if (!fs.existsSync(s.dialogs)) return [];
  const all = fs.readFileSync(s.dialogs, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  fs.rmSync(s.dialogs);
  return all.map((a) => ({
    kind: a.find((x) => /^--(question|info|error)$/.test(x)),
    title: a.find((x) => x.startsWith('--title='))?.slice(8),
    text: a.find((x) => x.startsWith('--text='))?.slice(7),
  }));
}

// The main group's keys of a .desktop file.
function desktopEntry(file) {
  const keys = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('[') && line !== '[Desktop Entry]') break;
    const m = /^([A-Za-z-]+)=(.*)$/.exec(line);
    if (m) keys[m[1]] = m[2];
  }
  return keys;
}

const sha = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const list = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []);

async function waitForAppWindow(s, count) {
  return waitFor(
    () => {
      const lines = fs.existsSync(s.browserLog) ? fs.readFileSync(s.browserLog, 'utf8').trim().split('\n') : [];
      return lines.length >= count && lines;
    },
    { timeout: 20000, what: 'the installed copy to open its app window' },
  );
}

// The footprint every install leaves, whatever was there before.
function assertInstalled(s) {
  assert.deepEqual(list(s.installDir), ['nuvra', 'nuvra.png']);
  assert.equal(sha(s.installed), sha(EXE));
  assert.equal(fs.statSync(s.installed).mode & 0o777, 0o755);
  assert.equal(sha(path.join(s.installDir, 'nuvra.png')), sha(path.join(ROOT, 'public', 'icon-256.png')));

  const quoted = `"${s.installed}"`;
  const app = desktopEntry(path.join(s.apps, 'Nuvra.desktop'));
  assert.equal(app.Name, 'Nuvra');
  assert.equal(app.Exec, quoted);
  assert.equal(app.Icon, path.join(s.installDir, 'nuvra.png'));
  assert.equal(app['X-Nuvra-Version'], '1.0.4');
  assert.match(fs.readFileSync(path.join(s.apps, 'Nuvra.desktop'), 'utf8'), /\[Desktop Action desinstalar\]\nName=Desinstalar\nExec=".*\/nuvra" --desinstalar\n/);

  const onDesktop = path.join(s.desktop, 'Nuvra.desktop');
  assert.equal(desktopEntry(onDesktop).Exec, quoted);
  assert.equal(desktopEntry(onDesktop)['X-Nuvra-Version'], undefined);
  assert.equal(fs.statSync(onDesktop).mode & 0o111, 0o111, 'desktop launchers must be runnable');
}

test('first install asks, installs, says it is done and starts the installed copy', async () => {
  const s = sandbox();
  assert.deepEqual(await runNuvra(s, []), { code: 0, signal: null });
  assert.deepEqual(dialogs(s), [
    {
      kind: '--question',
      title: 'Instalar Nuvra 1.0.4',
      text: 'Instalar a Nuvra neste computador?\n\nVai criar um atalho na Área de Trabalho e no menu Iniciar.\nNão precisa instalar mais nada.',
    },
    {
      kind: '--info',
      title: 'Nuvra instalado',
      text:
        'Pronto! A Nuvra foi instalada. 🎉\n\nÉ só abrir pelo atalho na Área de Trabalho.\nNa primeira vez, se o Windows ' +
        'perguntar sobre o firewall, clique em Permitir (é o que deixa seus amigos entrarem na sua sala).',
    },
  ]);
  assertInstalled(s);
  const [window] = await waitForAppWindow(s, 1);
  assert.match(window, /^--app=http:\/\/localhost:3000\/ /);
  assert.ok(window.includes(s.profileFlag), window);
  assert.equal(runningProgram(s.installed).length, 1, 'the installed copy runs');
  killUnder(s.root);
});

test('install answered No leaves nothing behind', async () => {
  const s = sandbox();
  assert.equal((await runNuvra(s, [], { answer: 'não' })).code, 0);
  assert.equal(dialogs(s).length, 1);
  assert.deepEqual([list(s.local), list(s.apps), list(s.desktop)], [[], [], []]);
  assert.equal(fs.existsSync(s.browserLog), false);
});

test('automatic mode asks and tells nothing, installs the same and starts the installed copy', async () => {
  const s = sandbox();
  assert.equal((await runNuvra(s, ['-atualizar'])).code, 0);
  assert.deepEqual(dialogs(s), []);
  assertInstalled(s);
  await waitForAppWindow(s, 1);
  killUnder(s.root);
});

test('an update ends the running app and its window, survives itself and replaces the older version', async () => {
  const s = sandbox();
  await runNuvra(s, ['-atualizar']);
  await waitForAppWindow(s, 1);
  const [app] = runningProgram(s.installed);
  const [window] = runningWithArg(s.profileFlag);
  assert.ok(app && window);

  const entry = path.join(s.apps, 'Nuvra.desktop');
  fs.writeFileSync(entry, fs.readFileSync(entry, 'utf8').replace('X-Nuvra-Version=1.0.4', 'X-Nuvra-Version=1.0.2'));
  const homeDesktop = path.join(s.home, 'Desktop');
  fs.mkdirSync(homeDesktop);
  const entryFor = (exec) => `[Desktop Entry]\nType=Application\nName=X\nExec=${exec}\n`;
  fs.writeFileSync(path.join(s.desktop, 'Outro nome.desktop'), entryFor(`"${s.installed}" --x`));
  fs.writeFileSync(path.join(s.desktop, 'Meu editor.desktop'), entryFor('/usr/bin/editor'));
  fs.writeFileSync(path.join(homeDesktop, 'Darvo.desktop'), entryFor('/opt/velho/darvo'));

  assert.deepEqual(await runNuvra(s, []), { code: 0, signal: null }, 'the installer is never ended by its own closing');
  assert.deepEqual(dialogs(s), [
    {
      kind: '--question',
      title: 'Atualizar Nuvra',
      text:
        'Atualizar a Nuvra (antigo Darvo) da versão 1.0.2 para a 1.0.4?\n\nSe estiver aberta, eu fecho e abro de novo ' +
        'sozinho. Suas skins, tokens e configurações continuam.',
    },
  ]);
  assert.equal(alive(app), false, 'the running app was ended');
  assert.equal(alive(window), false, 'its app window was ended');
  assertInstalled(s);
  assert.deepEqual(list(s.desktop), ['Meu editor.desktop', 'Nuvra.desktop']);
  assert.deepEqual(list(homeDesktop), []);
  await waitForAppWindow(s, 2);
  const now = runningProgram(s.installed);
  assert.equal(now.length, 1);
  assert.notEqual(now[0], app);
  killUnder(s.root);
});

test('an update from the former name asks about the "anterior" version and leaves only the new names', async () => {
  const s = sandbox();
  fs.mkdirSync(s.installDir, { recursive: true });
  fs.mkdirSync(s.desktop, { recursive: true });
  fs.writeFileSync(path.join(s.installDir, 'darvo'), '#!/bin/sh\n', { mode: 0o755 });
  fs.writeFileSync(path.join(s.installDir, 'darvo.png'), 'png antigo');
  fs.writeFileSync(path.join(s.desktop, 'Darvo.desktop'), `[Desktop Entry]\nName=Darvo\nExec=${path.join(s.installDir, 'darvo')}\n`);

  assert.equal((await runNuvra(s, [])).code, 0);
  const asked = dialogs(s);
  assert.equal(asked.length, 1);
  assert.equal(asked[0].title, 'Atualizar Nuvra');
  assert.match(asked[0].text, /^Atualizar a Nuvra \(antigo Darvo\) da versão anterior para a 1\.0\.4\?/);
  assertInstalled(s);
  assert.deepEqual(list(s.desktop), ['Nuvra.desktop']);
  assert.deepEqual(list(s.apps), ['Nuvra.desktop']);
  await waitForAppWindow(s, 1);
  killUnder(s.root);
});

test('uninstall answered No changes nothing; Yes removes everything but a data folder moved elsewhere', async () => {
  const s = sandbox();
  await runNuvra(s, ['-atualizar']);
  await waitForAppWindow(s, 1);
  killUnder(s.root);
  await waitFor(() => runningProgram(s.installed).length === 0, { what: 'the app to end' });
  fs.mkdirSync(path.join(s.appData, 'perfil'), { recursive: true });
  fs.writeFileSync(path.join(s.appData, 'perfil', 'Preferences'), '{}');
  fs.mkdirSync(s.data, { recursive: true });
  fs.writeFileSync(path.join(s.data, 'pagamento.json'), '{}');
  fs.writeFileSync(path.join(s.desktop, 'Meu editor.desktop'), '[Desktop Entry]\nExec=/usr/bin/editor\n');
  const snapshot = () =>
    [s.local, s.home, s.data].flatMap((d) =>
      fs.readdirSync(d, { recursive: true }).sort().map((f) => {
        const st = fs.statSync(path.join(d, f));
        return `${path.join(d, f)} ${st.size} ${st.mtimeMs}`;
      }),
    );

  const before = snapshot();
  assert.equal((await runNuvra(s, ['-desinstalar'], { answer: 'não' })).code, 0);
  assert.deepEqual(dialogs(s), [{ kind: '--question', title: 'Desinstalar Nuvra', text: 'Remover a Nuvra deste computador?' }]);
  assert.deepEqual(snapshot(), before);

  assert.equal((await runNuvra(s, ['-desinstalar'])).code, 0);
  assert.deepEqual(dialogs(s), [
    { kind: '--question', title: 'Desinstalar Nuvra', text: 'Remover a Nuvra deste computador?' },
    { kind: '--info', title: 'Nuvra', text: 'A Nuvra foi removida.' },
  ]);
  assert.deepEqual(list(s.local), ['Programs']);
  assert.deepEqual(list(path.join(s.local, 'Programs')), []);
  assert.deepEqual(list(s.apps), []);
  assert.deepEqual(list(s.desktop), ['Meu editor.desktop']);
  assert.ok(list(s.data).includes('pagamento.json'), 'the moved data folder stays');
  assert.equal(runningProgram(s.installed).length, 0);
});

test('the client icons are RGBA PNGs of their sizes, icon.png being icon-256.png', async () => {
  const srv = await startServer();
  try {
    const bytes = {};
    for (const name of ['icon-32.png', 'icon-192.png', 'icon-256.png', 'icon-512.png', 'icon.png']) {
      const r = await fetch(`${srv.url}/${name}`);
      assert.equal(r.status, 200, name);
      assert.equal(r.headers.get('content-type'), 'image/png');
      const b = Buffer.from(await r.arrayBuffer());
      assert.equal(b.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', name);
      const side = Number(/\d+/.exec(name)?.[0] ?? 256);
      assert.deepEqual([b.readUInt32BE(16), b.readUInt32BE(20), b[24], b[25]], [side, side, 8, 6], `${name}: RGBA`);
      bytes[name] = b;
    }
    assert.ok(bytes['icon.png'].equals(bytes['icon-256.png']));
  } finally {
    await srv.stop();
  }
});

test('nothing the installs started is left running', async () => {
  for (const s of sandboxes) killUnder(s.root);
  for (const s of sandboxes)
    await waitFor(() => runningWithArg(s.root).length === 0 && runningProgram(s.installed).length === 0, { what: 'no leftovers' });
});
