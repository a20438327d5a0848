// The Windows executable: one static GUI-subsystem file that imports only system libraries and
// carries its icon group and manifest; under Wine its usage, exit codes and banner reach
// redirected streams although it has no console of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { ROOT, startServer } from '../lib/server.mjs';

const EXE = process.env.NUVRA_WIN_EXE || path.join(ROOT, 'build-win', 'Nuvra.exe');
const WRAPPER = path.join(ROOT, 'tests', 'windows', 'nuvra-wine.sh');

// Reads the resource tree of a PE file: { type: { name: [{ lang, data }] } }.
function peResources(buf) {
  const pe = buf.readUInt32LE(0x3c);
  assert.equal(buf.toString('latin1', pe, pe + 4), 'PE\0\0');
  const sections = buf.readUInt16LE(pe + 6);
  const optSize = buf.readUInt16LE(pe + 20);
  const opt = pe + 24;
  const subsystem = buf.readUInt16LE(opt + 68);
  const secTable = opt + optSize;
  const secs = [];
  for (let i = 0; i < sections; i++) {
    const s = secTable + i * 40;
    secs.push({
      name: buf.toString('latin1', s, s + 8).replace(/\0+$/, ''),
      va: buf.readUInt32LE(s + 12),
      size: buf.readUInt32LE(s + 16),
      raw: buf.readUInt32LE(s + 20),
    });
  }
  const rva = (a) => {
    const s = secs.find((x) => a >= x.va && a < x.va + Math.max(x.size, 1));
    return s.raw + (a - s.va);
  };
  const rsrcRva = buf.readUInt32LE(opt + 112 + 2 * 8); // data directory 2: resources
  const base = rva(rsrcRva);
  const dir = (off) => {
    const named = buf.readUInt16LE(off + 12);
    const ids = buf.readUInt16LE(off + 14);
    const out = [];
    for (let i = 0; i < named + ids; i++) {
      const e = off + 16 + i * 8;
      const id = buf.readUInt32LE(e);
      const to = buf.readUInt32LE(e + 4);
      out.push({ id: id & 0x80000000 ? `name@${id & 0x7fffffff}` : id, sub: !!(to & 0x80000000), off: base + (to & 0x7fffffff) });
    }
    return out;
  };
  const tree = {};
  for (const t of dir(base)) {
    tree[t.id] = {};
    for (const n of dir(t.off)) {
      tree[t.id][n.id] = dir(n.off).map((l) => {
        const dataRva = buf.readUInt32LE(l.off);
        const size = buf.readUInt32LE(l.off + 4);
        return { lang: l.id, data: buf.subarray(rva(dataRva), rva(dataRva) + size) };
      });
    }
  }
  return { subsystem, tree };
}

test('Nuvra.exe is one static GUI file with its icon and manifest', () => {
  const dump = spawnSync('x86_64-w64-mingw32-objdump', ['-p', EXE], { encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.equal(dump.status, 0, dump.stderr);
  const dlls = [...dump.stdout.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
  assert.ok(dlls.length > 0);
  const system = /^(kernel32|user32|advapi32|shell32|ole32|ws2_32|mswsock|bcrypt|winhttp|iphlpapi|msvcrt|ntdll|crypt32|secur32|shlwapi|userenv|api-ms-win-[a-z0-9-]+)\.dll$/;
  for (const d of dlls) assert.match(d, system, `imports a non-system library: ${d}`);

  const { subsystem, tree } = peResources(readFileSync(EXE));
  assert.equal(subsystem, 2, 'GUI subsystem');
  const groups = Object.values(tree[14] || {});
  assert.equal(groups.length, 1, 'one icon group');
  const grp = groups[0][0].data;
  assert.equal(grp.readUInt16LE(4), 7, 'seven images');
  const sizes = [];
  for (let i = 0; i < 7; i++) sizes.push(grp[6 + i * 14] || 256);
  assert.deepEqual(sizes.sort((a, b) => a - b), [16, 24, 32, 48, 64, 128, 256]);
  for (const imgs of Object.values(tree[3])) assert.equal(imgs[0].data.subarray(1, 4).toString('latin1'), 'PNG');

  const manifest = tree[24][1][0].data.toString('utf8');
  assert.match(manifest, /<assemblyIdentity type="win32" name="Nuvra\.App" version="1\.0\.0\.0" processorArchitecture="amd64"\/>/);
  assert.match(manifest, /<description>Nuvra - a nuvra da galera<\/description>/);
  assert.match(manifest, /level="asInvoker"/);
  assert.match(manifest, /8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a/); // Windows 10 and later
  assert.match(manifest, /<dpiAware>true\/pm<\/dpiAware>/);
  assert.match(manifest, /name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0"/);
});

test('under Wine: usage, exit codes and the banner reach redirected streams', async (t) => {
  const help = spawnSync(WRAPPER, ['-h'], { encoding: 'utf8', timeout: 120000 });
  assert.equal(help.status, 0);
  assert.match(help.stderr, /-servidor\n\s+\tsó o servidor \(sem janela\), para um PC que fica ligado/);
  const bad = spawnSync(WRAPPER, ['-nada'], { encoding: 'utf8', timeout: 120000 });
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /flag provided but not defined: -nada/);

  const srv = await startServer({ exe: WRAPPER });
  t.after(() => srv.stop());
  assert.match(srv.stdout(), new RegExp(`^\\n  Nuvra — servidor ligado na porta ${srv.port}\\n  Endereços para os amigos:\\n`));
  assert.equal(await (await fetch(`${srv.url}/health`)).text(), 'ok');
});
