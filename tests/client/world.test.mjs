// The venue's records: the lists other clients rely on by index (seats, screens, ad
// frames, shop slots, colour pads), the layout the movement code reads (rooms,
// platforms, colliders, spawn), and the emission rule baked into the static meshes.
// engine.js, config.js and world.js run in one vm context against a WebGL stand-in
// that keeps each buffer's uploaded data.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, fakeGL } from './lib/load.mjs';

const PI = Math.PI, HP = PI / 2;
const SKIN_TONES = ['#ffdbac', '#f1c27d', '#e0ac69', '#c68642', '#8d5524', '#5c3a1e'];
const HAIR_COLORS = ['#1f1308', '#4a2c17', '#8b5a2b', '#d4a24c', '#f5e6a8', '#b91c1c', '#7c3aed', '#2563eb', '#ec4899', '#e5e7eb'];

// A 2D context that takes every drawing call; text measures 0.55 em per character.
function fake2D() {
  let font = '10px sans-serif';
  const target = {
    measureText: (t) => ({ width: String(t).length * Number((/(\d+)px/.exec(font) || [0, 10])[1]) * 0.55 }),
    createLinearGradient: () => ({ addColorStop() {} }),
  };
  return new Proxy(target, {
    get: (t, k) => (k in t ? t[k] : k === 'font' ? font : () => {}),
    set: (t, k, v) => ((k === 'font' ? (font = v) : 0), true),
  });
}

const env = loadScripts(['engine.js', 'config.js', 'world.js'], { globals: { SKIN_TONES, HAIR_COLORS } });
const canvases = [];
env.ctx.document.createElement = (tag) => {
  const c = { tagName: String(tag).toUpperCase(), width: 300, height: 150, getContext: () => fake2D() };
  canvases.push(c);
  return c;
};
const bound = new Map();
const { gl } = fakeGL({
  bindBuffer: (target, b) => bound.set(target, b),
  bufferData: (target, data) => {
    const b = bound.get(target);
    if (b) b.data = data;
  },
});
const { Geo, Mat, rgb } = env.g;
const t0 = performance.now();
const W = env.g.buildWorld({ gl });
const buildMs = performance.now() - t0;

// Records come from the vm's realm: compare them as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));
const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
const closeTo = (actual, expected, what, eps = 1e-6) => {
  for (const [k, v] of Object.entries(expected)) {
    const a = actual[k];
    if (typeof v === 'number') assert.ok(near(a, v, eps), `${what}.${k}: ${a} vs ${v}`);
    else if (Array.isArray(v)) v.forEach((x, i) => assert.ok(near(a[i], x, eps), `${what}.${k}[${i}]: ${a} vs ${v}`));
    else assert.equal(a, v, `${what}.${k}`);
  }
};
const inside = (c, x, z, grow = 0) => x > c.x0 - grow && x < c.x1 + grow && z > c.z0 - grow && z < c.z1 + grow;
const blockers = (x, z, grow = 0) => plain(W.colliders.filter((c) => inside(c, x, z, grow)));
const isWall = (c) => Math.min(c.x1 - c.x0, c.z1 - c.z0) === 0.4 && Math.max(c.x1 - c.x0, c.z1 - c.z0) > 0.9;
const roomOf = (name) => W.rooms.find((r) => r.name === name);
const strictlyIn = (r, x, z) => x > r.x0 && x < r.x1 && z > r.z0 && z < r.z1;

// Vertices of a mesh from the data uploaded into its vertex buffer.
function* verts(mesh) {
  const v = mesh.vb.data;
  for (let i = 0; i < v.length; i += 16) {
    yield { p: [v[i], v[i + 1], v[i + 2]], n: [v[i + 3], v[i + 4], v[i + 5]], c: [v[i + 6], v[i + 7], v[i + 8]], e: v[i + 9], pat: Math.round(v[i + 12]) };
  }
}
const sameCol = (a, hex) => { const b = rgb(hex); return near(a[0], b[0], 1e-5) && near(a[1], b[1], 1e-5) && near(a[2], b[2], 1e-5); };

console.log(`# buildWorld ${buildMs.toFixed(0)} ms; mesh ${W.mesh.vb.data.length / 16} vertices, ${W.mesh.count / 3} triangles; ` +
  `ceilMesh ${W.ceilMesh.vb.data.length / 16} vertices, ${W.ceilMesh.count / 3} triangles`);

describe('lists shared between peers', () => {
  test('counts of every record list', () => {
    const counts = Object.fromEntries(['rooms', 'seats', 'screens', 'adFrames', 'shopSlots', 'colorPads', 'interact', 'lights',
      'clubLights', 'colliders', 'platforms', 'signs'].map((k) => [k, W[k].length]));
    assert.deepEqual(counts, { rooms: 4, seats: 68, screens: 10, adFrames: 9, shopSlots: 56, colorPads: 16, interact: 1, lights: 18,
      clubLights: 5, colliders: 70, platforms: 4, signs: 11 });
  });

  test('seats in protocol order', () => {
    const want = [];
    const add = (kind, area, pts, y, ry, stand, screen) => pts.forEach(([x, z]) => want.push({ kind, area, x, z, y, ry, stand, screen }));
    const cx = [-2.4, -3.3, -4.2, 4.2, 3.3, 2.4];
    add('sofa', 'cinema', cx.map((x) => [x, -4.54]), 0.5, PI, [0, -0.95]);
    add('sofa', 'cinema', cx.map((x) => [x, -1.24]), 0.75, PI, [0, -0.95]);
    add('sofa', 'cinema', cx.map((x) => [x, 1.76]), 1.0, PI, [0, -0.95]);
    add('puff', 'cinema', [[-3, -7.2], [-1, -7.2], [1, -7.2], [3, -7.2]], 0.5, PI, [0, 0.85]);
    add('stool', 'bar', [[-11.3, 10.4], [-11.3, 11.6], [-11.3, 12.8]], 0.82, -HP, [0.85, 0]);
    add('chair', 'lounge', [[-7.55, 6.8]], 0.55, HP, [-0.85, 0]);
    add('chair', 'lounge', [[-5.45, 6.8]], 0.55, -HP, [0.85, 0]);
    add('chair', 'lounge', [[-7.55, 11.4]], 0.55, HP, [-0.85, 0]);
    add('chair', 'lounge', [[-5.45, 11.4]], 0.55, -HP, [0.85, 0]);
    add('puff', 'lounge', [[-1.2, 9.5]], 0.5, HP, [0.9, 0]);
    add('puff', 'lounge', [[3.2, 9.5]], 0.5, -HP, [-0.9, 0]);
    add('puff', 'lounge', [[1, 11.2]], 0.5, PI, [0, -0.9]);
    add('puff', 'lounge', [[1, 7.8]], 0.5, 0, [0, 0.9]);
    const tvs = [['tv1', 16.3, 1.9, [17.5, 16.7, 15.9, 15.1], 3.26, PI, 0.95], ['tv2', 20.2, 1.9, [21.4, 20.6, 19.8, 19.0], 3.26, PI, 0.95],
      ['tv3', 24.1, 1.9, [25.3, 24.5, 23.7, 22.9], 3.26, PI, 0.95], ['tv4', 18.2, 12.1, [17.0, 17.8, 18.6, 19.4], 10.74, 0, -0.95],
      ['tv5', 22.2, 12.1, [21.0, 21.8, 22.6, 23.4], 10.74, 0, -0.95]];
    for (const [id, x, z, bx, bz, ry, f] of tvs) {
      add('station', 'vip', [[x, z]], 0.64, ry, [0.85, 0], id);
      add('bench', 'vip', bx.map((x) => [x, bz]), 0.5, ry, [0, f], id);
    }
    [5, 7, 9].forEach((z, i) => add('station', 'vip', [[24.45, z]], 0.78, HP, [-0.85, 0], 'arc' + (i + 1)));
    add('dj', 'balada', [[25.15, -6]], 0.86, -HP, [0, 1.6], 'dj');
    add('sofa', 'balada', [[16.1, -11.26], [17.0, -11.26], [17.9, -11.26]], 0.5, 0, [0, 0.95]);
    add('sofa', 'balada', [[17.9, -0.94], [17.0, -0.94], [16.1, -0.94]], 0.5, PI, [0, -0.95]);
    assert.equal(want.length, 68);
    want.forEach((w, i) => {
      const s = W.seats[i];
      closeTo(s, { kind: w.kind, area: w.area, x: w.x, z: w.z, y: w.y, ry: w.ry, stand: w.stand }, `seat ${i}`);
      assert.equal(s.screen, w.screen, `seat ${i}.screen`);
    });
    assert.deepEqual(plain(W.seats.map((s, i) => (s.kind === 'dj' ? i : -1)).filter((i) => i >= 0)), [61]);
  });

  test('screens in order with their ids, names, placement and shape', () => {
    const want = [
      ['telao', 'Telão do Cinema', 0, 3.45, -11.75, 10.4, 5.85, 0, false, 30, { curveR: 15 }],
      ['tv1', 'TV 1', 16.3, 1.49, 0.925, 0.84, 0.63, 0, true, 6, { bulge: 0.035 }],
      ['tv2', 'TV 2', 20.2, 1.49, 0.925, 0.84, 0.63, 0, true, 6, { bulge: 0.035 }],
      ['tv3', 'TV 3', 24.1, 1.49, 0.925, 0.84, 0.63, 0, true, 6, { bulge: 0.035 }],
      ['tv4', 'TV 4', 18.2, 1.49, 13.075, 0.84, 0.63, PI, true, 6, { bulge: 0.035 }],
      ['tv5', 'TV 5', 22.2, 1.49, 13.075, 0.84, 0.63, PI, true, 6, { bulge: 0.035 }],
      ['arc1', 'Fliperama 1', 25.135, 1.35, 5, 0.62, 0.47, -HP, true, 5, { bulge: 0.02 }],
      ['arc2', 'Fliperama 2', 25.135, 1.35, 7, 0.62, 0.47, -HP, true, 5, { bulge: 0.02 }],
      ['arc3', 'Fliperama 3', 25.135, 1.35, 9, 0.62, 0.47, -HP, true, 5, { bulge: 0.02 }],
      ['dj', 'Telão da Balada', 25.97, 2.75, -6, 5.4, 3.0, -HP, false, 16, { club: true }],
    ];
    assert.deepEqual(plain(W.screens.map((s) => s.id)), want.map((w) => w[0]));
    want.forEach(([id, name, x, y, z, w, h, ry, crt, hear, shape], i) => {
      closeTo(W.screens[i], { id, name, x, y, z, w, h, ry, crt, hear, ...shape }, id);
      for (const k of ['curveR', 'bulge', 'club']) if (!(k in shape)) assert.ok(!W.screens[i][k], `${id} has no ${k}`);
    });
  });

  test('ad frames in slot order', () => {
    const want = [
      ['cine1', -13.89, 2.6, -5.5, 1.3, 1.95, HP, -12.75, -5.5], ['cine2', -13.89, 2.6, -0.5, 1.3, 1.95, HP, -12.75, -0.5],
      ['cine3', 13.89, 2.6, -10.3, 1.3, 1.95, -HP, 12.75, -10.3], ['cine4', 13.89, 2.6, -0.5, 1.3, 1.95, -HP, 12.75, -0.5],
      ['lounge1', 12.855, 1.58, 3.2, 1.26, 1.89, -HP, 11.8, 3.2], ['lounge2', -12.855, 1.58, 8.6, 1.26, 1.89, HP, -11.8, 8.6],
      ['vip', 14.845, 1.58, 12.6, 1.26, 1.89, HP, 15.9, 12.6], ['loja', -15.245, 1.58, 10.6, 1.26, 1.89, -HP, -16.3, 10.6],
      ['entrada', 12.755, 1.58, -2.5, 1.26, 1.89, -HP, 11.7, -2.5],
    ];
    assert.deepEqual(plain(W.adFrames.map((a) => a.slot)), want.map((w) => w[0]));
    want.forEach(([slot, x, y, z, w, h, ry, ix, iz], i) => closeTo(W.adFrames[i], { slot, x, y, z, w, h, ry, ix, iz }, slot));
  });

  test('shop slots: walls first, then the four middle rows, all distinct and inside the shop', () => {
    const s = W.shopSlots;
    const spot = [[0, -29.2, 1.1, 0], [10, -15.2, 1.1, 0], [11, -29.2, 12.9, PI], [20, -16.6, 12.9, PI], [21, -29.2, 3.2, HP],
      [27, -29.2, 11.0, HP], [28, -26.4, 4.0, PI], [34, -17.4, 4.0, PI], [35, -26.4, 5.0, 0], [42, -26.4, 9.0, PI], [49, -26.4, 10.0, 0],
      [55, -17.4, 10.0, 0]];
    for (const [i, x, z, ry] of spot) closeTo(s[i], { x, z, ry }, `slot ${i}`);
    const shop = roomOf('loja');
    const keys = new Set(s.map((p) => `${p.x},${p.z}`));
    assert.equal(keys.size, 56);
    for (const [i, p] of s.entries()) {
      assert.ok(strictlyIn(shop, p.x, p.z), `slot ${i} outside the shop`);
      // A pedestal is 0.84 wide: neighbours must not overlap.
      for (const q of s.slice(i + 1)) assert.ok(Math.max(Math.abs(p.x - q.x), Math.abs(p.z - q.z)) >= 0.84, `slots overlap at ${p.x},${p.z}`);
    }
  });

  test('colour pads carry the palettes in order along two rows', () => {
    const want = [...SKIN_TONES.map((c, i) => ['skin', c, -26 + 0.95 * i, 7]), ...HAIR_COLORS.map((c, i) => ['hairColor', c, -26.45 + 0.95 * i, 11.15])];
    want.forEach(([kind, color, x, z], i) => closeTo(W.colorPads[i], { kind, color, x, z }, `pad ${i}`));
    closeTo(W.interact[0], { type: 'tokens', x: -15.5, z: 3.85, r: 1.2 }, 'token counter');
  });
});

describe('layout read by movement', () => {
  test('roomAt and floorAt at room centres, doorways and platforms', () => {
    const cases = [
      // x, z, room, floor
      [0, 9, 'main', 0], [20, 7, 'vip', 0], [-22, 7, 'loja', 0], [20, -6, 'balada', 0],
      [14.1, 8, 'main', 0], [14.5, 8, 'vip', 0], [-14.1, 6.5, 'main', 0], [-14.5, 6.5, 'loja', 0],
      [14.1, -5.8, 'main', 0], [14.5, -5.8, 'balada', 0], [0, 20, 'main', 0], [40, -30, 'main', 0],
      [0, -11, 'main', 0.34], [-6.7, -9.8, 'main', 0.34], [0, -1.5, 'main', 0.25], [0, 0, 'main', 0.5],
      [0, 1.8, 'main', 0.5], [7.5, 3, 'main', 0.5], [0, 3.5, 'main', 0.25], [0, 3.71, 'main', 0],
      [7.6, 1, 'main', 0], [0, -7.2, 'main', 0], [0, -9.7, 'main', 0],
    ];
    for (const [x, z, room, h] of cases) {
      assert.equal(W.roomAt(x, z).name, room, `roomAt(${x}, ${z})`);
      assert.equal(W.floorAt(x, z), h, `floorAt(${x}, ${z})`);
    }
    assert.equal(W.roomAt(0, 20), W.rooms[0]);
  });

  test('the spawn point is walkable, in the lounge and clear of every collider', () => {
    const { x, z } = W.spawn;
    assert.deepEqual([x, z], [0, 10.8]);
    assert.equal(W.roomAt(x, z).name, 'main');
    assert.equal(W.floorAt(x, z), 0);
    assert.deepEqual(blockers(x, z, 0.3), []);
  });

  test('colliders: every wall piece and furniture footprint', () => {
    const key = (c) => [c.x0, c.x1, c.z0, c.z1].map((v) => v.toFixed(3)).join(' ');
    const want = [];
    const box = (x, z, w, d) => want.push({ x0: x - w / 2, x1: x + w / 2, z0: z - d / 2, z1: z + d / 2 });
    const walls = [[-14.2, -12.2, 14.2, -12.2], [-14.2, -12.2, -14.2, 4], [14.2, -12.2, 14.2, -7.3], [14.2, -4.3, 14.2, 0],
      [-14.2, 4, -14.2, 5], [-14.2, 8, -14.2, 14.2], [14.2, 0, 14.2, 6.5], [14.2, 9.5, 14.2, 14.2], [-30.2, 14.2, 26.2, 14.2],
      [14.2, -0.2, 26.2, -0.2], [26.2, -0.2, 26.2, 14.2], [-30.2, -0.2, -14.2, -0.2], [-30.2, -0.2, -30.2, 14.2],
      [14.2, -12.2, 26.2, -12.2], [26.2, -12.2, 26.2, -0.2]];
    for (const [x0, z0, x1, z1] of walls) box((x0 + x1) / 2, (z0 + z1) / 2, Math.abs(x1 - x0) || 0.4, Math.abs(z1 - z0) || 0.4);
    for (const z of [-4.5, -1.2, 1.8]) for (const x of [-3.3, 3.3]) box(x, z, 3.06, 0.95);
    for (const x of [-3, -1, 1, 3]) box(x, -7.2, 0.75, 0.75);
    box(-11.5, -8.5, 0.9, 0.7);
    box(-12.4, 11.6, 1.2, 3.6);
    box(-6.5, 6.8, 1.1, 1.1);
    box(-6.5, 11.4, 1.1, 1.1);
    box(1, 9.5, 1.6, 0.9);
    for (const [x, z] of [[-1.2, 9.5], [3.2, 9.5], [1, 11.2], [1, 7.8]]) box(x, z, 0.85, 0.85);
    box(9, 13.45, 1.25, 0.7);
    for (const [x, z, s] of [[13.2, 13.2, 1.15], [-13.2, 4.4, 1], [13.2, 4.6, 1], [12.9, -11.2, 1.2], [-12.9, -11.2, 1.2], [-7.5, 13.3, 0.9],
      [5.2, 13.3, 0.9], [-29.2, 13.2, 0.9]]) box(x, z, 0.7 * s, 0.7 * s);
    for (const [x, z] of [[16.3, 0.55], [20.2, 0.55], [24.1, 0.55], [18.2, 13.45], [22.2, 13.45]]) {
      box(x, z, 1.5, 0.8);
      box(x, z < 7 ? 3.3 : 10.7, 3.56, 0.95);
    }
    for (const z of [5, 7, 9]) box(25.55, z, 0.9, 0.9);
    box(-15.6, 12.4, 1, 2.4);
    box(-15.5, 3.0, 0.9, 0.6);
    box(24.3, -6, 0.8, 2.6);
    box(25.3, -9.6, 0.8, 1.0);
    box(25.3, -2.4, 0.8, 1.0);
    box(17, -11.3, 3.06, 0.95);
    box(17, -0.9, 3.06, 0.95);
    box(22.4, -10.9, 0.6, 0.6);
    box(22.4, -1.3, 0.6, 0.6);
    for (const [x, z] of [[12.9, 3.2], [-12.9, 8.6], [14.8, 12.6], [-15.2, 10.6], [12.8, -2.5]]) box(x, z, 0.7, 0.7);
    assert.equal(want.length, 70);
    assert.deepEqual(plain(W.colliders.map(key)).sort(), want.map(key).sort());
  });

  test('seats: on their piece only, on the right floor, and everyone can stand up in the same room', () => {
    const own = { sofa: 1, puff: 1, bench: 1, stool: 0, chair: 0, station: 0, dj: 0 };
    W.seats.forEach((s, i) => {
      const hit = blockers(s.x, s.z);
      assert.equal(hit.length, own[s.kind], `seat ${i} (${s.kind}) lies in ${hit.length} colliders`);
      assert.ok(!hit.some(isWall), `seat ${i} is in a wall`);
      const sx = s.x + s.stand[0], sz = s.z + s.stand[1];
      assert.deepEqual(blockers(sx, sz, 0.3), [], `seat ${i} stands up into furniture at ${sx},${sz}`);
      assert.equal(W.roomAt(sx, sz), W.roomAt(s.x, s.z), `seat ${i} stands up in another room`);
      if (s.kind === 'sofa' || s.kind === 'puff') assert.ok(near(s.y - W.floorAt(s.x, s.z), 0.5), `seat ${i} is not 0.5 above its floor`);
    });
    // The back row sits 0.5 higher than the front row, on the top tier.
    assert.ok(near(W.seats[12].y - W.seats[0].y, 0.5) && W.floorAt(W.seats[12].x, W.seats[12].z) === 0.5);
  });

  test('every screen and ad board sits in its room, facing into it, in front of open floor', () => {
    const roomFor = (id) => (id === 'telao' || /^(cine|lounge|entrada)/.test(id) ? 'main' : /^(tv|arc|vip)/.test(id) ? 'vip' : id === 'dj' ? 'balada' : 'loja');
    const check = (id, x, z, ry) => {
      const r = roomOf(roomFor(id));
      assert.ok(strictlyIn(r, x, z), `${id} outside ${r.name}`);
      const fx = x + Math.sin(ry), fz = z + Math.cos(ry);
      assert.ok(strictlyIn(r, fx, fz), `${id} faces out of ${r.name}`);
      assert.deepEqual(blockers(fx, fz).filter(isWall), [], `${id} faces a wall`);
    };
    for (const s of W.screens) check(s.id, s.x, s.z, s.ry);
    for (const a of W.adFrames) {
      check(a.slot, a.x, a.z, a.ry);
      assert.deepEqual(blockers(a.ix, a.iz, 0.3), [], `${a.slot}: its interaction point is blocked`);
      assert.ok(near(Math.hypot(a.ix - a.x, a.iz - a.z), 1.055, 1e-3) || near(Math.hypot(a.ix - a.x, a.iz - a.z), 1.14, 1e-3), a.slot);
    }
  });
});

describe('lights, signs, club and meshes', () => {
  test('lights: desaturated room lights, then the five club lights', () => {
    const want = [[-9, 3.3, -3, 9, [0.5577, 0.4229, 0.3494]], [9, 3.3, -3, 9, [0.5577, 0.4229, 0.3494]], [0, 1.0, -9.6, 6, [0.2444, 0.3669, 0.4037]],
      [-12, 2.7, 11.6, 8, [0.9065, 0.7228, 0.5758]], [-6.5, 2.4, 9, 9, [0.777, 0.6178, 0.4952]], [1, 3.6, 9.5, 10, [1.612, 1.302, 1.054]],
      [8, 3.6, 8, 10, [0.6487, 0.5752, 0.5262]], [18, 3.6, 4.5, 8, [1.178, 0.992, 0.806]], [22.5, 3.6, 9.5, 8, [1.178, 0.992, 0.806]],
      [25, 2.6, 7, 5.5, [0.93, 0.806, 0.682]], [-22, 3.6, 3.5, 11, [1.612, 1.488, 1.488]], [-22, 3.6, 10.5, 11, [1.612, 1.488, 1.488]],
      [-17, 3, 7, 7, [0.7035, 0.5565, 0.63]], [17.5, 3.6, -8.5, 8, [1, 0.2, 0.8]], [22.5, 3.6, -8.5, 8, [1, 0.2, 0.8]],
      [17.5, 3.6, -3.5, 8, [1, 0.2, 0.8]], [22.5, 3.6, -3.5, 8, [1, 0.2, 0.8]], [19.5, 0.6, -6, 7, [0.5, 0.2, 0.8]]];
    want.forEach(([x, y, z, r, c], i) => {
      closeTo(W.lights[i], { x, y, z, r, c }, `light ${i}`, 6e-4);
      assert.equal(!!W.lights[i].club, i >= 13, `light ${i} club flag`);
    });
    W.clubLights.forEach((l, i) => assert.equal(l, W.lights[13 + i], 'club lights are the same objects'));
  });

  test('signs: placement, brightness and blending; both windows share one picture', () => {
    const want = [[-9, 3.25, 13.97, PI, 1.6, false], [9, 3.25, 13.97, PI, 1.6, false], [-15.5, 1.15, 3.318, 0, 1.0, false],
      [0, 3.6, 13.96, PI, 0.84, true], [13.97, 5.15, 8, -HP, 0.84, true], [-13.97, 5.15, 6.5, HP, 0.84, true],
      [-29.96, 3.95, 7, HP, 0.84, true], [25.96, 3.2, 7, -HP, 0.84, true], [-13.96, 3.95, 11.6, HP, 0.84, true],
      [13.97, 5.15, -5.8, -HP, 0.84, true], [20, 3.9, -11.97, 0, 1.008, true]];
    want.forEach(([x, y, z, ry, bright, blend], i) => {
      const s = W.signs[i], m = s.model;
      assert.ok(near(m[12], x, 1e-4) && near(m[13], y, 1e-4) && near(m[14], z, 1e-4), `sign ${i} at ${m[12]},${m[13]},${m[14]}`);
      assert.ok(near(m[8], Math.sin(ry), 1e-6) && near(m[10], Math.cos(ry), 1e-6), `sign ${i} facing`);
      assert.equal(s.bright, bright);
      assert.equal(s.blend, blend);
      assert.ok(s.quad && s.quad.count > 0 && s.tex && s.tex.t, `sign ${i} has a quad and a texture`);
    });
    assert.equal(W.signs[0].tex, W.signs[1].tex);
    // Lettering canvases are 1024 wide with the sign's aspect; the city 1024 × 600; the kiosk 330 × 250.
    const sizes = canvases.map((c) => `${c.width}x${c.height}`);
    for (const s of ['1024x600', '330x250', '1024x358', '1024x352', '1024x225', '1024x284', '1024x384', '1024x293']) assert.ok(sizes.includes(s), s);
  });

  test('club, DJ panel and projector beam', () => {
    closeTo(W.club, { x: 19.5, z: -6, door: [14.2, -5.8] }, 'club');
    closeTo(W.djPanel, { x: 23.885, y: 0.56, z: -6, w: 2.36, h: 0.86, ry: -HP }, 'djPanel');
    const m = W.beamModel;
    assert.ok(near(m[12], 0) && near(m[13], 5.9, 1e-6) && near(m[14], 3.7, 1e-6), 'beam apex at the lens');
    const axis = Mat.applyDir(m, [0, 1, 0]);
    const to = [0, 3.45 - 5.9, -11.6 - 3.7], len = Math.hypot(...to);
    to.forEach((v, i) => assert.ok(near(axis[i], v / len, 1e-5), `beam axis ${axis} towards the screen`));
    assert.ok(near(Math.atan2(m[6], m[5]), -1.7296, 1e-4));
    for (const k of ['beamMesh', 'discoMesh', 'coneMesh']) assert.ok(W[k].count > 0, k);
  });

  test('emission rule: coloured neon glows fully only in the club', () => {
    const find = (mesh, hex, where) => [...verts(mesh)].filter((v) => sameCol(v.c, hex) && where(v.p)).map((v) => v.e);
    const cases = [
      // mesh, colour, region, built emission × rule factor
      [W.mesh, '#f472b6', (p) => p[2] < -11.9 && p[0] > 14 && p[1] > 1.5, 1.3 * 0.85],       // club LED strips
      [W.mesh, '#22d3ee', (p) => Math.abs(p[2] + 9.8) < 0.05 && p[1] < 0.4, 1.8 * 0.07],     // cinema stage edge
      [W.mesh, '#22d3ee', (p) => Math.abs(p[0] - 14.2) < 0.1 && p[2] < -4 && p[2] > -8, 1.32 * 0.85], // club door arch
      [W.mesh, '#b08d57', (p) => Math.abs(p[0] - 14.2) < 0.1 && p[2] > 6, 1.32 * 0.07],      // VIP door arch
      [W.mesh, '#fbbf24', (p) => p[1] > 3 && p[1] < 3.7 && Math.abs(p[0]) > 13 && Math.abs(p[0]) < 14, 1.5 * 0.07], // cinema sconces (the visible part)
      [W.ceilMesh, '#ffffff', (p) => p[0] < -14 && p[1] < 0.1, 0.6 * 0.55],                  // colour pad bases
      [W.ceilMesh, '#fff1d6', (p) => p[1] > 6.4, 1.6 * 0.55],                                // lounge ceiling lenses
    ];
    for (const [mesh, hex, where, e] of cases) {
      const es = find(mesh, hex, where);
      assert.ok(es.length > 0, `no ${hex} vertices found`);
      assert.ok(es.every((x) => near(x, e, 1e-5)), `${hex}: emission ${[...new Set(es)].slice(0, 4)} instead of ${e}`);
    }
  });

  test('the split between the shadow-casting mesh and the floor-and-ceiling mesh', () => {
    const wire = rgb('#111');
    for (const v of verts(W.ceilMesh)) {
      const low = v.p[1] <= 0.08, high = v.p[1] >= 4.5;
      assert.ok(low || high || sameCol(v.c, '#111'), `ceilMesh holds a vertex at height ${v.p[1]} (${v.c} vs wire ${wire})`);
    }
    const pats = (mesh) => new Set([...verts(mesh)].map((v) => v.pat));
    const pm = pats(W.mesh), pc = pats(W.ceilMesh);
    for (const p of [1, 2, 3, 6, 12]) assert.ok(pc.has(p), `floors with pattern ${p} are in ceilMesh`);
    for (const p of [4, 5, 9, 10]) assert.ok(pm.has(p) && !pc.has(p), `pattern ${p} belongs to the mesh`);
    assert.ok(!pm.has(12), 'the dance floor casts no shadow');
    assert.ok(W.mesh.vb.data.length / 16 > 65535 && W.mesh.type === gl.UNSIGNED_INT);
  });

  test('the emission rule ends with the build', () => {
    assert.equal(Geo.EKF, null);
    const m = new Geo().rbox(0, 1, 9, 0.2, 0.2, 0.2, 0, '#f472b6', { e: 1 }).build(gl);
    assert.ok([...verts(m)].every((v) => v.e === 1));
  });
});
