// The page shell's pure parts, run in node: the saved record (defaults, repair, failing
// storage), the client id, the small shared helpers and the pet's following.
// The page's scripts are loaded in their real order on a machine without WebGL2, so
// app.js stops right after loading the saved record, as a browser would; everything
// declared before that point and every function stays readable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './lib/load.mjs';

const SCRIPTS = ['engine.js', 'music.js', 'avatar.js', 'config.js', 'world.js', 'arcade.js', 'app.js'];
const plain = (v) => JSON.parse(JSON.stringify(v));

// Storage holding `stored` under the save key (a string, or null for nothing), with
// optional failing reads or writes.
function storage(stored, { failRead = false, failWrite = false } = {}) {
  const m = new Map();
  if (stored !== null) m.set('darvo_save_v1', stored);
  return {
    writes: 0,
    getItem(k) {
      if (failRead) throw new Error('SecurityError');
      return m.has(k) ? m.get(k) : null;
    },
    setItem(k, v) {
      this.writes++;
      if (failWrite) throw new Error('QuotaExceededError');
      m.set(k, String(v));
    },
    removeItem(k) { m.delete(k); },
    raw: () => m.get('darvo_save_v1'),
  };
}

function boot(localStorage) {
  const r = loadScripts(SCRIPTS, { allowError: true, globals: { localStorage } });
  assert.equal(r.error?.message, 'Seu computador não suporta WebGL2.');
  return r.g;
}

const DEFAULT_LOOK = {
  skin: '#e0ac69', hairColor: '#1f1308', outfit: 'r_azul', hair: 'h_curto',
  hat: 'c_nada', face: 'f_nada', back: 'b_nada', pet: 'p_nada',
};
const DEFAULTS = {
  name: '', server: '', room: '', lastDaily: '', coins: 300, owned: [],
  look: DEFAULT_LOOK, adKeys: {}, clubVol: 0.7,
};

test('the saved record starts from its defaults and keeps what is stored', () => {
  const cases = [
    ['empty storage', null, {}],
    ['invalid JSON', '{"coins": 5', {}],
    ['stored null', 'null', {}],
    ['a list instead of a record', '[1,2]', {}],
    ['only coins', '{"coins":5}', { coins: 5 }],
    ['zero coins stay zero', '{"coins":0}', { coins: 0 }],
    ['wrong-typed fields', '{"coins":"999","name":7,"owned":"c_bone","adKeys":[]}', {}],
    ['a full record', JSON.stringify({ name: 'Ana', server: '10.0.0.2:3000', room: 'sala-03', coins: 1250, owned: ['c_bone'], gfx: 'baixo', seenHelp: 1, sideClosed: true, clubVol: 0.25, adKeys: { '|vip': 'k' } }),
      { name: 'Ana', server: '10.0.0.2:3000', room: 'sala-03', coins: 1250, owned: ['c_bone'], gfx: 'baixo', seenHelp: 1, sideClosed: true, clubVol: 0.25, adKeys: { '|vip': 'k' } }],
  ];
  for (const [what, stored, want] of cases) {
    const g = boot(storage(stored));
    assert.deepEqual(plain(g.save), { ...DEFAULTS, ...want }, what);
  }
});

test('a stored look is repaired silently and unreadable storage gives the defaults', () => {
  const look = { skin: 'red', hairColor: '#AbCdEf', outfit: 'h_afro', hair: 'h_afro', hat: 'r_azul', face: 'nope', back: 'b_capa', pet: 'p_dino', extra: 'x' };
  let g = boot(storage(JSON.stringify({ coins: 42, look })));
  assert.deepEqual(plain(g.save.look), { ...DEFAULT_LOOK, hairColor: '#AbCdEf', hair: 'h_afro', back: 'b_capa', pet: 'p_dino', extra: 'x' });
  assert.equal(g.save.coins, 42);

  g = boot(storage('{"coins":5}', { failRead: true }));
  assert.deepEqual(plain(g.save), DEFAULTS);
});

test('persist rewrites the whole record and ignores failing writes', () => {
  const ls = storage('{"coins":5}');
  let g = boot(ls);
  g.save.coins = 77;
  g.persist();
  assert.deepEqual(JSON.parse(ls.raw()), plain(g.save));

  const full = storage('{"coins":5}', { failWrite: true });
  g = boot(full);
  g.save.coins = 6;
  assert.doesNotThrow(() => g.persist());
  assert.equal(full.writes, 1);
  assert.equal(g.save.coins, 6, 'the record in memory stays authoritative');
});

test('the client id is 24 lowercase hex digits, made once and kept', () => {
  const ls = storage(null);
  const g = boot(ls);
  const id = g.clientId();
  assert.match(id, /^[0-9a-f]{24}$/);
  assert.equal(g.clientId(), id);
  assert.equal(JSON.parse(ls.raw()).cid, id);
  // A later start reads it back; a damaged one is made anew.
  assert.equal(boot(storage(ls.raw())).clientId(), id);
  const other = boot(storage('{"cid":"XYZ"}')).clientId();
  assert.match(other, /^[0-9a-f]{24}$/);
  assert.notEqual(other, id);
});

test('esc, clamp and lerpAng', () => {
  const g = boot(storage(null));
  assert.equal(g.esc(`<img src=x onerror="a('&')">`), '&lt;img src=x onerror=&quot;a(&#39;&amp;&#39;)&quot;&gt;');
  assert.equal(g.esc('Zé & Ana'), 'Zé &amp; Ana');
  assert.equal(g.esc(null), '');
  assert.deepEqual([g.clamp(-1, 0, 1), g.clamp(0.5, 0, 1), g.clamp(3, 0, 1)], [0, 0.5, 1]);

  const PI = Math.PI;
  // [a, b, k, expected]: always along the shorter arc, also across ±π.
  const cases = [
    [0, 1, 0.5, 0.5],
    [0.2, -0.2, 1, -0.2],
    [3, -3, 1, 3 + (2 * PI - 6)],
    [-3, 3, 0.5, -3 - (2 * PI - 6) / 2],
    [0, 4 * PI + 0.3, 1, 0.3],
    [PI - 0.1, -PI + 0.1, 0.5, PI],
  ];
  for (const [a, b, k, want] of cases) {
    assert.ok(Math.abs(g.lerpAng(a, b, k) - want) < 1e-9, `lerpAng(${a}, ${b}, ${k}) = ${g.lerpAng(a, b, k)}, want ${want}`);
  }
});

test('a pet starts one metre towards +z, catches up behind its owner and jumps when far', () => {
  const g = boot(storage(null));
  const p = g.makePlayer({ id: '7', x: 2, z: 3, ry: 0, look: { pet: 'p_dino' } });
  assert.deepEqual(plain(p.pet), { x: 2, z: 4, ry: 0, hop: 0 });
  assert.equal(p.look.pet, 'p_dino');
  assert.equal(p.sit, -1);

  // Owner facing +z: the goal is 0.9 behind and 0.55 to the side.
  for (let i = 0; i < 120; i++) g.updatePet(p, 1 / 30);
  assert.ok(Math.hypot(p.pet.x - 2.55, p.pet.z - 2.1) <= 0.25, JSON.stringify(p.pet));
  assert.equal(p.pet.hop, 0, 'resting pets do not hop');

  // Owner turned to face −x: the pet settles facing the same way.
  p.ry = -Math.PI / 2;
  for (let i = 0; i < 200; i++) g.updatePet(p, 1 / 30);
  const gx = 2 + 0.9, gz = 3 + 0.55;
  assert.ok(Math.hypot(p.pet.x - gx, p.pet.z - gz) <= 0.25, JSON.stringify(p.pet));
  assert.ok(Math.abs(g.lerpAng(p.pet.ry, p.ry, 1) - p.ry) < 0.01);

  // Owner more than 8 m away at once: placed at the goal in one frame.
  p.x = 20;
  p.z = -10;
  p.ry = 0;
  g.updatePet(p, 1 / 60);
  assert.deepEqual([p.pet.x, p.pet.z].map((v) => +v.toFixed(6)), [20.55, -10.9]);
});
