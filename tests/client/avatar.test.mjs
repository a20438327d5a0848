// Avatars in node: look repair, the catalogue, the meshes built for every item (read
// back from a recording WebGL stand-in), their disposal, the pose rules and the face.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, fakeGL } from './lib/load.mjs';

const { g } = loadScripts(['engine.js', 'avatar.js']);
const plain = (v) => JSON.parse(JSON.stringify(v));
const BASE = plain(g.DEFAULT_LOOK);

// A WebGL stand-in that keeps the vertex floats uploaded into each buffer.
function glWithData() {
  const data = new Map();
  let bound = null;
  const f = fakeGL({
    bindBuffer: (target, b) => { bound = b; },
    bufferData: (target, d) => { if (d?.constructor?.name === 'Float32Array') data.set(bound, d); },
  });
  return { gl: f.gl, all: f.all, verts: (mesh) => data.get(mesh.vb) };
}

// Vertices (position and linear colour) of a mesh.
function* vertices(v) {
  for (let i = 0; i < v.length; i += 16) yield { x: v[i], y: v[i + 1], z: v[i + 2], c: [v[i + 6], v[i + 7], v[i + 8]] };
}
const sameColour = (a, b) => a.every((x, i) => Math.abs(x - b[i]) < 1e-6);
const withColour = (v, hex) => [...vertices(v)].filter((p) => sameColour(p.c, g.rgb(hex)));
const maxY = (ps) => Math.max(...ps.map((p) => p.y));

function build(look) {
  const G = glWithData();
  const parts = g.buildAvatar(G.gl, look);
  return { parts, v: (k) => G.verts(parts[k]), G };
}

test('fixLook repairs unknown items, items of another category and bad colours', () => {
  // [given look, members expected to differ from the default look]
  const cases = [
    [undefined, {}],
    [null, {}],
    ['r_robo', {}],
    [{ hat: 'r_azul' }, {}],
    [{ outfit: 'h_afro', hair: 'c_coroa', face: 'p_dino', back: 'f_nerd', pet: 'b_capa' }, {}],
    [{ outfit: 'zzz', hat: 7, pet: null, face: 'constructor', back: '__proto__' }, {}],
    [{ skin: 'red', hairColor: '#12345' }, {}],
    [{ skin: '#1234567', hairColor: 0x123456 }, {}],
    [{ skin: '#ABCDEF', hairColor: '#0a0b0c' }, { skin: '#ABCDEF', hairColor: '#0a0b0c' }],
    [{ outfit: 'r_ouro', hair: 'h_afro', hat: 'c_coroa', face: 'f_visor', back: 'b_anjo', pet: 'p_slime' },
      { outfit: 'r_ouro', hair: 'h_afro', hat: 'c_coroa', face: 'f_visor', back: 'b_anjo', pet: 'p_slime' }],
    [{ hat: 'c_bone', mood: 'feliz', n: 3 }, { hat: 'c_bone', mood: 'feliz', n: 3 }],
  ];
  for (const [given, want] of cases) {
    const before = JSON.stringify(given);
    assert.deepEqual(plain(g.fixLook(given)), { ...BASE, ...want }, JSON.stringify(given));
    assert.equal(JSON.stringify(given), before, 'the given look is not modified');
  }
  const out = g.fixLook({});
  out.hat = 'c_bone';
  assert.equal(g.DEFAULT_LOOK.hat, 'c_nada', 'the result is a new object');
  assert.equal(Object.getPrototypeOf(g.fixLook(JSON.parse('{"__proto__": {"hat": "c_bone"}}'))), g.Object.prototype);
});

test('the catalogue: 53 items in six categories, 49 of them with a design', () => {
  assert.equal(g.CATALOG.length, 53);
  assert.equal(new Set(g.CATALOG.map((i) => i.id)).size, 53);
  assert.deepEqual(plain(g.CATS.map((c) => [c.id, c.slot])),
    [['roupa', 'outfit'], ['cabelo', 'hair'], ['chapeu', 'hat'], ['rosto', 'face'], ['costas', 'back'], ['pet', 'pet']]);
  assert.deepEqual(plain(g.CATALOG.filter((i) => !i.d).map((i) => i.id)), ['c_nada', 'f_nada', 'b_nada', 'p_nada']);
  for (const c of g.CATS) assert.equal(g.ITEM[BASE[c.slot]].cat, c.id, `default ${c.slot} belongs to ${c.id}`);
  assert.equal(g.ITEM.toString, undefined);
  assert.equal(g.ITEM.r_astro.icon, '👨‍🚀');
});

test('every catalogue item builds, and changes what it should', () => {
  const base = build(BASE);
  const slotMesh = { outfit: 'torso', hair: 'head', hat: 'head', face: 'head', back: 'torso' };
  for (const it of g.CATALOG) {
    const slot = g.CATS.find((c) => c.id === it.cat).slot;
    const b = build({ ...BASE, [slot]: it.id });
    for (const k of ['leg', 'torso', 'arm', 'head']) assert.ok(b.parts[k].count > 0, `${it.id}: ${k}`);
    assert.equal(!!b.parts.pet, it.cat === 'pet' && !!it.d, `${it.id}: pet mesh`);
    if (it.cat === 'pet') {
      if (it.d) assert.ok(b.parts.pet.count > 0);
      continue;
    }
    const v = b.v(slotMesh[slot]), v0 = base.v(slotMesh[slot]);
    const differs = v.length !== v0.length || v.some((x, i) => x !== v0[i]);
    assert.equal(differs, it.id !== BASE[slot], `${it.id} ${differs ? 'changes' : 'does not change'} the ${slotMesh[slot]}`);
  }
  assert.equal(base.parts.glow, 0);
  assert.equal(build({ ...BASE, outfit: 'r_gamer' }).parts.glow, 1);
});

test('hair under hats, on an afro, and none when bald or helmeted', () => {
  const HAIR = '#123456';
  const look = (hair, hat) => ({ ...BASE, hairColor: HAIR, hair, hat });
  const hairTop = (hair, hat) => maxY(withColour(build(look(hair, hat)).v('head'), HAIR));
  const gold = (hair) => maxY(withColour(build(look(hair, 'c_coroa')).v('head'), '#facc15'));

  assert.ok(Math.abs(gold('h_afro') - gold('h_curto') - 0.24) < 1e-4, 'the crown rides 0.24 higher on an afro');
  assert.ok(hairTop('h_afro', 'c_cartola') < hairTop('h_afro', 'c_nada') - 0.1, 'an afro is squashed under a top hat');
  assert.ok(hairTop('h_espetado', 'c_bone') < hairTop('h_espetado', 'c_nada') - 0.1, 'spikes are left out under a cap');
  assert.ok(hairTop('h_longo', 'c_touca') > hairTop('h_curto', 'c_touca'), 'long hair keeps its high cap under a beanie');
  for (const [hair, hat] of [['h_careca', 'c_nada'], ['h_afro', 'c_capacete'], ['h_longo', 'c_capacete']]) {
    assert.equal(withColour(build(look(hair, hat)).v('head'), HAIR).length, 0, `${hair} + ${hat} shows no hair`);
  }
});

test('the robot outfit: metal skin, LED face, no ears; the zombie: green skin', () => {
  const SKIN = '#e0ac69';
  const robot = build({ ...BASE, outfit: 'r_robo' });
  assert.equal(robot.parts.robot, true);
  assert.equal(robot.parts.eye, '#22d3ee');
  assert.equal(withColour(robot.v('head'), SKIN).length, 0);
  const metalHead = withColour(robot.v('head'), '#cbd5e1');
  assert.ok(metalHead.length > 0);
  const human = build(BASE);
  assert.equal(human.parts.robot, false);
  assert.equal(human.parts.eye, '#5b3a1e');
  const widest = (ps) => Math.max(...ps.map((p) => Math.abs(p.x)));
  assert.ok(widest(withColour(human.v('head'), SKIN)) > 0.3, 'a human has ears');
  assert.ok(widest(metalHead) < 0.275, 'the robot has none');

  const zombie = build({ ...BASE, outfit: 'r_zumbi' });
  assert.ok(withColour(zombie.v('arm'), '#86efac').length > 0);
  assert.equal(withColour(zombie.v('arm'), SKIN).length, 0);
});

test('disposeAvatar frees every mesh once', () => {
  const b = build({ ...BASE, pet: 'p_cachorro' });
  const meshes = ['leg', 'torso', 'arm', 'head', 'pet'].map((k) => b.parts[k]);
  g.disposeAvatar(b.parts);
  g.disposeAvatar(b.parts);
  const deleted = new Set(b.G.all('deleteBuffer').map((c) => c.args[0]));
  for (const m of meshes) assert.ok(m.vao === null && m.count === 0);
  assert.equal(b.G.all('deleteBuffer').length, 10);
  assert.equal(deleted.size, 10);
  assert.equal(b.G.all('deleteVertexArray').length, 5);
});

// The expected matrices, built independently with the engine's Mat from the angles.
function expected(s, a) {
  const M = g.Mat;
  const root = M.chain(M.T(s.x || 0, (s.y || 0) + (s.jumpY || 0), s.z || 0), M.RY(s.ry || 0));
  const body = M.chain(root, M.T(0, a.bob || 0, 0), M.RX(s.lean || 0), M.RY(a.twist || 0));
  return {
    root, body, torso: body,
    legL: M.chain(root, M.T(0.1, 0.52, 0), M.RX(a.legL || 0)),
    legR: M.chain(root, M.T(-0.1, 0.52, 0), M.RX(a.legR || 0)),
    armL: M.chain(body, M.T(0.215, 0.93, 0), M.RX(a.swL), M.RZ(a.rzL)),
    armR: M.chain(body, M.T(-0.215, 0.93, 0), M.RX(a.swR), M.RZ(a.rzR)),
    head: M.chain(body, M.T(0, 1.04, 0), M.RY(a.yaw || 0), M.RX(a.pitch || 0)),
  };
}

test('poses: walking, running, seated, at a station, jumping, emotes and the DJ', () => {
  const PI = Math.PI, at = { x: 1, y: 0.25, z: -2, ry: 0.7 };
  const idle = { swL: 0.04, swR: 0.04, rzL: 0.12, rzR: -0.12 };
  const sofa = { legL: -PI / 2 + 0.08, legR: -PI / 2 + 0.08, swL: -0.45, swR: -0.45, rzL: 0.18, rzR: -0.18 };
  const walkTwist = 0.08;
  // [what, state, t, expected angles]
  const cases = [
    ['idle', {}, 0, idle],
    ['walking', { moving: true, walk: PI / 2, speed: 3, lean: 0.07 }, 0,
      { legL: 0.55, legR: -0.55, swL: -0.605, swR: 0.605, rzL: 0.14, rzR: -0.14, bob: 0.035 * Math.abs(Math.cos(PI / 2)), twist: walkTwist, yaw: -0.6 * walkTwist }],
    ['running', { moving: true, walk: PI / 2, speed: 6, lean: 0.13 }, 0,
      { legL: 0.85, legR: -0.85, swL: -0.935, swR: 0.935, rzL: 0.25, rzR: -0.25, twist: walkTwist, yaw: -0.6 * walkTwist }],
    ['seated on a sofa', { seated: true, seatKind: 'sofa' }, 0, sofa],
    ['seated waving', { seated: true, seatKind: 'sofa', emote: 'wave', emoteT: 0 }, 0, { ...sofa, swR: 0, rzR: -2.7 }],
    ['seated laughing shows nothing', { seated: true, seatKind: 'sofa', emote: 'laugh', emoteT: 0.3 }, 0, sofa],
    ['at a station', { seated: true, seatKind: 'station' }, 0,
      { legL: -PI / 2 + 0.08, legR: -PI / 2 + 0.08, swL: -1.1, swR: -1.1, rzL: 0.35, rzR: -0.35, pitch: 0.12 }],
    ['jumping', { jumpY: 0.5 }, 0, { ...idle, legL: 0.35, legR: -0.2, rzL: 0.9, rzR: -0.9 }],
    ['waving', { emote: 'wave', emoteT: 0 }, 0, { ...idle, swR: 0, rzR: -2.7, pitch: -0.08 }],
    ['clapping', { emote: 'clap', emoteT: 0 }, 0, { swL: -1.25, swR: -1.25, rzL: 0.5, rzR: -0.5 }],
    ['dancing', { emote: 'dance', emoteT: PI / 14 }, 0,
      { swL: 0.04, swR: 0.04, bob: 0.13, rzL: 2.9, rzR: -2.9, legL: 0.4, legR: -0.4, twist: 0.45 * Math.sin(PI / 4), yaw: 0.2 }],
    ['laughing', { emote: 'laugh', emoteT: 0 }, 0, { ...idle, pitch: -0.3, swL: -0.3, swR: -0.3 }],
    ['DJ on the beat', { dj: true, beat: 0.25 }, 0,
      { swL: -0.93, swR: -0.95, rzL: 0.3, rzR: -0.3, bob: 0.05 * Math.sin(PI / 4), pitch: 0.13, yaw: 0.15 * Math.sin(PI / 8), twist: 0.12 * Math.sin(PI / 8) }],
    ['DJ with the hand up', { dj: true, beat: 25.5 }, 0,
      { swL: -1.05, swR: 0, rzL: 0.3, rzR: -2.9, bob: 0.05, pitch: 0, yaw: 0.15 * Math.sin(12.75 * PI), twist: 0.12 * Math.sin(12.75 * PI) }],
  ];
  for (const [what, st, t, a] of cases) {
    const s = { ...at, ...st };
    const got = g.poseAvatar(s, t), want = expected(s, a);
    for (const k of Object.keys(want)) {
      const d = Math.max(...got[k].map((x, i) => Math.abs(x - want[k][i])));
      assert.ok(d < 1e-5, `${what}: ${k} is off by ${d}`);
    }
  }
  // The pose can be written into a record kept from frame to frame.
  const out = g.newPose();
  assert.equal(g.poseAvatar({ ...at, moving: true, walk: 1, speed: 3 }, 2, out), out);
});

test('faces blink, follow the voice, laugh, raise brows and light up on robots', () => {
  const p = { blinkT: 0.05, mouth: 0, emote: null, parts: { robot: false } };
  let f = g.faceStep(p, 0.02, 0);
  assert.deepEqual(plain(f), [1, 0, 0, 0]);
  f = g.faceStep(p, 0.05, 0);
  assert.equal(f[0], 0.08, 'closed while the timer is below 0');
  assert.equal(g.faceStep(p, 0.1, 0)[0], 0.08, 'still closed at -0.12 s');
  g.faceStep(p, 0.02, 0);
  assert.ok(p.blinkT >= 2 && p.blinkT <= 5.5, `restarts at 2 to 5.5 s, got ${p.blinkT}`);
  assert.equal(p.face[0], 1);

  // The mouth eases towards clamp((level − 0.02) × 9, 0, 1) by min(1, 18·dt).
  f = g.faceStep(p, 1 / 36, 0.07);
  assert.ok(Math.abs(f[1] - 0.225) < 1e-9, String(f[1]));
  f = g.faceStep(p, 0.1, 0.5);
  assert.equal(f[1], 1);
  f = g.faceStep(p, 0.1, 0.01);
  assert.equal(f[1], 0);

  Object.assign(p, { emote: 'laugh', emoteT: Math.PI / 28 });
  assert.equal(g.faceStep(p, 0.1, 0)[1], 1, 'laughing opens the mouth');
  p.emote = 'wave';
  assert.equal(g.faceStep(p, 0.01, 0)[2], 1);
  p.emote = 'dance';
  assert.equal(g.faceStep(p, 0.01, 0)[2], 1);
  p.emote = 'clap';
  assert.equal(g.faceStep(p, 0.01, 0)[2], 0);
  p.parts.robot = true;
  assert.equal(g.faceStep(p, 0.01, 0)[3], 1);
});
